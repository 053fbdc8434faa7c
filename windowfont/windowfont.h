#pragma once

#include <QFont>

// The windows' font: "MS Sans Serif" at 8 points, the face their positions are laid out for.
// Where that face is not installed, the metric-compatible face built into the program stands in
// for it, in the controls and in text formats that name it alike.
QFont windowFont();
