#pragma once

class QWidget;

// Names every control of the client window for assistive technology, by the objectNames the
// window gives its controls: fields by their labels, the transcript and the message field by what
// they are, descriptions where a name alone does not say enough. The transcript keeps a light
// page of its own, so its blue and green lines stay readable under a dark desktop palette, and
// shows its focus with a ring.
// Call once the window's controls are built.
void describeClientWindow(QWidget& window);
