#pragma once

#include <QString>

// The text the error box shows for a failure's message: a full stop is added when the last
// character sorts after ".", so "Not Connected" reads "Not Connected." while texts that already
// end in a full stop, a blank or a line break stay as they are.
QString errorBoxText(QString message);
