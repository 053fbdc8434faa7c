#pragma once

#include <QString>

// The two modal questions the dialog editor puts to the operator. The window uses DialogPrompter;
// tests put in a recording one so no human is needed.
class OperatorPrompter {
public:
    virtual ~OperatorPrompter() = default;

    // A one-line input box (at most 255 characters, or as many as initial holds when it is longer;
    // opening with initial fully selected). OK gives
    // the field's text; Cancel, Escape or closing the box give initial back unchanged.
    virtual QString inputQuery(const QString& caption, const QString& prompt, const QString& initial) = 0;
    // A Yes/No question box; true only for Yes.
    virtual bool confirm(const QString& title, const QString& message) = 0;
    // A file to open, chosen in `folder` among the names that filter (e.g. "Texts (*.txt)")
    // admits; empty when the operator cancels. Unless a prompter has a chooser of its own, the
    // name is typed into an input box.
    virtual QString chooseFile(const QString& caption, const QString& folder, const QString& filter) {
        (void)folder;
        (void)filter;
        return inputQuery(caption, QStringLiteral("File:"), QString());
    }
};
