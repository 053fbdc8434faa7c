/*
 * Adds the error box's closing full stop where the message needs one.
 */
#include "errortext.h"

QString errorBoxText(QString message) {
    if (!message.isEmpty() && message.back() > QLatin1Char('.')) {
        message += QLatin1Char('.');
    }
    return message;
}
