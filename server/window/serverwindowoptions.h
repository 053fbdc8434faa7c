#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "journalsync.h"
#include "operatorprompter.h"

// What the server window takes from outside instead of reaching for it itself, so tests can run
// it without a human, a real host name or the program's own directory. Empty members mean the
// real thing.
struct ServerWindowOptions {
    // Where "Dialogs.dlg" is read at start and written at close; empty: beside the executable.
    std::string dialogPath;
    // Shows an error to the operator; empty: a critical message box titled "Parleyvane".
    std::function<void(const QString&)> reportError;
    // Puts the editor's questions to the operator; empty: the real modal boxes.
    std::shared_ptr<OperatorPrompter> prompter;
    // Gives the machine's address for the status bar or throws; empty: localIpv4Address().
    std::function<std::string()> lookupAddress;
    // Starting values of the port and answer wait fields, in place of the defaults (23 and 5) and
    // of remembered values; nullopt keeps those.
    std::optional<int> port;
    std::optional<int> answerWait;
    // The most slots one address may hold at once; 0: no limit.
    int perAddress = 0;
    // A learn rate to set once the tree is read; nullopt keeps the one kept beside the tree.
    std::optional<int> learnRate;
    // How often the tree is saved in the background while it has changed; zero: never.
    std::chrono::milliseconds autosaveInterval{std::chrono::seconds(60)};
    // When the journal of changes is made durable.
    JournalSync sync = JournalSync::Second;
};
