#pragma once

class QWidget;

// Names every control of the server window for assistive technology, by the objectNames the
// window gives its controls: fields by their labels, panes by what they hold, descriptions where a
// name alone does not say enough. Also puts the find field in the tab order right after the tree,
// lets Ctrl+Tab and Ctrl+Shift+Tab switch pages from anywhere in the window, and shows the focus
// of the panes with a ring.
// Call once the window's controls and pages are built.
void describeServerWindow(QWidget& window);
