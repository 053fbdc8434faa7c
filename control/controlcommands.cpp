/*
 * Carries out the server's control commands: handle decodes one request line, run looks its name
 * up in the m_commands table, parses and counts its arguments against that entry and calls the
 * entry's member handler. Each handler asks or changes the ChatServer, mostly through its
 * LearningControls, and returns both a JSON result and a readable text for the same outcome. Text
 * crosses between the server's byte strings and QString in the local 8-bit encoding, and a peer's
 * text goes through visibleText before it reaches the readable lines, while the JSON carries it
 * unescaped.
 */
#include "controlcommands.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <ctime>
#include <exception>
#include <stdexcept>

#include "chatserver.h"
#include "visibletext.h"

namespace {

// The readable text does without lists longer than this; the JSON result carries them whole.
constexpr std::size_t DefaultLimit = 100;

// Encodes with the local 8-bit codec, the counterpart of textOf.
std::string bytesOf(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

// Passes the size along, so embedded NUL bytes do not cut the text short.
QString textOf(const std::string& bytes) {
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// A peer's text for a terminal: its control bytes as visible escapes.
QString shown(const std::string& bytes) {
    return textOf(visibleText(bytes));
}

// ISO 8601 in local time with the offset from UTC, e.g. 2024-05-01T14:03:09+02:00.
QString isoTime(std::chrono::system_clock::time_point time) {
    // localtime_r fills a tm owned here, so the conversion does not share the static buffer of
    // localtime.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    QString iso = QString::fromLatin1(text, static_cast<qsizetype>(length));
    // strftime's %z gives the offset without a colon, such as +0200; inserting one before the last
    // two characters makes +02:00. A text shorter than five characters, as when strftime writes
    // nothing, is left alone.
    if (iso.size() >= 5) {
        iso.insert(iso.size() - 2, QLatin1Char(':'));
    }
    return iso;
}

// Leaves out leading units that are zero but keeps zeros after the first one shown: 45 gives "45
// s", 3600 gives "1 h 0 min 0 s", 90061 gives "1 d 1 h 1 min 1 s".
QString durationText(qint64 seconds) {
    const qint64 days = seconds / 86400;
    const qint64 hours = seconds / 3600 % 24;
    const qint64 minutes = seconds / 60 % 60;
    QString text;
    if (days > 0) {
        text += QStringLiteral("%1 d ").arg(days);
    }
    if (days > 0 || hours > 0) {
        text += QStringLiteral("%1 h ").arg(hours);
    }
    if (days > 0 || hours > 0 || minutes > 0) {
        text += QStringLiteral("%1 min ").arg(minutes);
    }
    return text + QStringLiteral("%1 s").arg(seconds % 60);
}

// Builds a successful reply; failures go through failureReply instead.
ControlReply done(QJsonValue result, QString text) {
    ControlReply reply;
    reply.result = std::move(result);
    reply.text = std::move(text);
    return reply;
}

// The --limit option as a count from 1 on, or the default; nullopt when it is not one.
std::optional<std::size_t> limitOf(const CommandArgs& args) {
    // An absent --limit means DefaultLimit; "0", "-3" or "ten" give nullopt, which the callers
    // turn into a usage error.
    if (!args.has(QStringLiteral("limit"))) {
        return DefaultLimit;
    }
    bool ok = false;
    const qlonglong limit = args.options.value(QStringLiteral("limit")).toLongLong(&ok);
    if (!ok || limit < 1) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(limit);
}

// A duration of whole seconds, minutes, hours or days: 90s, 10m, 2h, 1d. Nullopt when it is not
// one, or longer than a hundred years.
std::optional<std::chrono::seconds> durationOf(const QString& text) {
    // At most twelve digits keep toLongLong from overflowing, and the unit letter must be lower
    // case.
    static const QRegularExpression form(QStringLiteral("^(\\d{1,12})([smhd])$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const qlonglong count = match.captured(1).toLongLong();
    const QChar unit = match.captured(2).front();
    const qlonglong scale = unit == QLatin1Char('s')   ? 1
                            : unit == QLatin1Char('m') ? 60
                            : unit == QLatin1Char('h') ? 3600
                                                       : 86400;
    // Longest is 3162240000 seconds; comparing count with Longest / scale checks the product
    // before it is formed, so "36600d" passes and "36601d" does not.
    constexpr qlonglong Longest = 100LL * 366 * 86400;
    if (count > Longest / scale) {
        return std::nullopt;
    }
    // A count of zero passes here; ignore is what refuses it.
    return std::chrono::seconds(count * scale);
}

// A moment given as ISO 8601 (with its offset from UTC; without one it is local time), or as a
// duration that far ago (10m, 2h...). Nullopt when it is neither.
std::optional<LearningControls::Time> whenOf(const QString& text) {
    // The duration form is tried first, so "10m" means ten minutes ago rather than a date. Now is
    // floored to whole seconds before the subtraction.
    if (const std::optional<std::chrono::seconds> ago = durationOf(text)) {
        return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - *ago;
    }
    // Anything that is not a duration must parse in Qt's ISO date form; a text with no offset is
    // read as local time.
    const QDateTime moment = QDateTime::fromString(text.trimmed(), Qt::ISODate);
    if (!moment.isValid()) {
        return std::nullopt;
    }
    // Any fraction of a second in the parsed moment is dropped by toSecsSinceEpoch.
    return LearningControls::Time(std::chrono::seconds(moment.toSecsSinceEpoch()));
}

ControlReply badWhen(const QString& text) {
    return failureReply(ControlUsage,
                        QStringLiteral("--since takes a time in ISO 8601 (2024-05-01T14:00:00+02:00) or a "
                                       "duration ago (10m, 2h, 1d), not '%1'.")
                            .arg(text));
}

ControlReply notConnected(const QString& nickname) {
    return failureReply(ControlRefused, QStringLiteral("No client is connected as '%1'.").arg(nickname));
}

}  // namespace

// m_started comes from the steady clock, so the uptime that status reports does not jump when the
// wall clock is set.
ControlCommands::ControlCommands(ChatServer& server, QString version)
    : m_server(server), m_version(std::move(version)), m_started(std::chrono::steady_clock::now()) {
    const QStringList none;
    const QStringList limit{QStringLiteral("limit")};
    // Each entry gives the name, the usage text after the name, the least and most positional
    // arguments, the flags, the options that take a value, and the handler. The table's order is
    // the order names() lists; "block" and "unblock" accept up to 1000 words.
    m_commands = {
        {QStringLiteral("status"), QString(), 0, 0, none, none, &ControlCommands::status},
        {QStringLiteral("stats"), QString(), 0, 0, none, none, &ControlCommands::stats},
        {QStringLiteral("clients"), QString(), 0, 0, none, none, &ControlCommands::clients},
        {QStringLiteral("history"), QStringLiteral("NICK"), 1, 1, none, none, &ControlCommands::history},
        {QStringLiteral("kick"), QStringLiteral("NICK"), 1, 1, none, none, &ControlCommands::kick},
        {QStringLiteral("disconnect"), QStringLiteral("NICK"), 1, 1, none, none,
         &ControlCommands::disconnect},
        {QStringLiteral("learning"), QStringLiteral("[on|off]"), 0, 1, none, none,
         &ControlCommands::learning},
        {QStringLiteral("learn-rate"), QStringLiteral("[N]"), 0, 1, none, none, &ControlCommands::learnRate},
        {QStringLiteral("ignore"), QStringLiteral("NICK [--for DURATION]"), 1, 1, none,
         QStringList{QStringLiteral("for")}, &ControlCommands::ignore},
        {QStringLiteral("unignore"), QStringLiteral("NICK"), 1, 1, none, none, &ControlCommands::unignore},
        {QStringLiteral("ignored"), QString(), 0, 0, none, none, &ControlCommands::ignored},
        {QStringLiteral("block"), QStringLiteral("WORD..."), 1, 1000, none, none, &ControlCommands::block},
        {QStringLiteral("unblock"), QStringLiteral("WORD..."), 1, 1000, none, none,
         &ControlCommands::unblock},
        {QStringLiteral("blocked"), QString(), 0, 0, none, none, &ControlCommands::blocked},
        {QStringLiteral("learned"), QStringLiteral("[--by NICK] [--since WHEN] [--limit N]"), 0, 0, none,
         QStringList{QStringLiteral("by"), QStringLiteral("since"), QStringLiteral("limit")},
         &ControlCommands::learned},
        {QStringLiteral("forget"), QStringLiteral("NICK [--since WHEN] [--dry-run]"), 1, 1,
         QStringList{QStringLiteral("dry-run")}, QStringList{QStringLiteral("since")},
         &ControlCommands::forget},
        {QStringLiteral("restore"), QStringLiteral("FILE"), 1, 1, none, none, &ControlCommands::restore},
        {QStringLiteral("unanswered"), QStringLiteral("[--limit N]"), 0, 0, none, limit,
         &ControlCommands::unanswered},
        {QStringLiteral("answer"), QStringLiteral("QUESTION TEXT"), 2, 2, none, none,
         &ControlCommands::answer},
        {QStringLiteral("find"), QStringLiteral("TEXT [--limit N]"), 1, 1, none, limit,
         &ControlCommands::find},
        {QStringLiteral("delete"), QStringLiteral("TEXT [--dry-run]"), 1, 1,
         QStringList{QStringLiteral("dry-run")}, none, &ControlCommands::remove},
        {QStringLiteral("save"), QString(), 0, 0, none, none, &ControlCommands::save},
    };
}

// Lists the command names in table order, for the unknown-command reply.
QStringList ControlCommands::names() const {
    QStringList names;
    for (const Command& command : m_commands) {
        names.append(command.name);
    }
    return names;
}

// A line that does not decode becomes a usage error, and an exception thrown while decoding or
// running becomes a refusal carrying its what() text, so those cases also produce a reply line.
std::string ControlCommands::handle(const std::string& line) {
    ControlReply reply;
    try {
        const std::optional<ControlRequest> request =
            decodeRequest(QByteArray(line.data(), static_cast<qsizetype>(line.size())));
        reply = request ? run(*request)
                        : failureReply(ControlUsage,
                                       QStringLiteral("The request is not one the server understands."));
    } catch (const std::exception& error) {
        reply = failureReply(ControlRefused, QString::fromLocal8Bit(error.what()));
    } catch (...) {
        reply = failureReply(ControlRefused, QStringLiteral("The command failed."));
    }
    return encodeReply(reply).toStdString();
}

// Finds the command by exact, case-sensitive name and runs the first match.
ControlReply ControlCommands::run(const ControlRequest& request) {
    for (const Command& command : m_commands) {
        if (command.name != request.command) {
            continue;
        }
        const CommandArgs args = CommandArgs::parse(request.args, command.flags, command.valued);
        const auto count = args.positional.size();
        // Parse errors and positional counts outside the entry's range share one usage reply:
        // "kick" with no nickname gives "Usage: kick NICK", "status" gives "Usage: status" with no
        // trailing blank, and a parse error goes before the usage, as in "--limit needs a value.
        // Usage: find TEXT [--limit N]".
        if (!args.error.isEmpty() || count < command.minPositional || count > command.maxPositional) {
            const QString usage =
                QStringLiteral("Usage: %1%2%3")
                    .arg(command.name, command.usage.isEmpty() ? QString() : QStringLiteral(" "),
                         command.usage);
            return failureReply(ControlUsage,
                                args.error.isEmpty() ? usage : args.error + QStringLiteral(" ") + usage);
        }
        // Calls the handler through its member pointer on this object.
        return (this->*command.handler)(args);
    }
    return failureReply(ControlUsage, QStringLiteral("Unknown command '%1'. The commands are: %2.")
                                          .arg(request.command, names().join(QStringLiteral(", "))));
}

ControlReply ControlCommands::status(const CommandArgs&) {
    const ChatServer::Overview overview = m_server.overview();
    const qint64 uptime =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_started)
            .count();
    const QString dialogs = textOf(m_server.store().path());
    const bool learning = m_server.learning().learning();
    const int learnRate = m_server.learning().learnRate();
    // The port is null in the JSON when the server is not listening, rather than a number.
    const QJsonObject result{
        {QStringLiteral("version"), m_version},
        {QStringLiteral("listening"), overview.listening},
        {QStringLiteral("port"),
         overview.listening ? QJsonValue(static_cast<int>(overview.port)) : QJsonValue()},
        {QStringLiteral("clients"), overview.clients},
        {QStringLiteral("nodes"), static_cast<qint64>(overview.nodes)},
        {QStringLiteral("questions"), static_cast<qint64>(overview.questions)},
        {QStringLiteral("learning"), learning},
        {QStringLiteral("learn_rate"), learnRate},
        {QStringLiteral("uptime_s"), uptime},
        {QStringLiteral("dialogs"), dialogs},
    };
    // The text gives the same facts line by line; uptime goes through durationText, so 7500
    // seconds reads "Up for 2 h 5 min 0 s".
    QStringList lines{
        QStringLiteral("Parleyvane %1").arg(m_version),
        overview.listening ? QStringLiteral("Listening on port %1").arg(overview.port)
                           : QStringLiteral("Not listening"),
        QStringLiteral("Clients: %1").arg(overview.clients),
        QStringLiteral("Nodes: %1, of them %2 questions").arg(overview.nodes).arg(overview.questions),
        QStringLiteral("Learning: %1, learn rate %2")
            .arg(learning ? QStringLiteral("on") : QStringLiteral("off"))
            .arg(learnRate),
        QStringLiteral("Up for %1").arg(durationText(uptime)),
        QStringLiteral("Dialog file: %1").arg(dialogs)};
    return done(result, lines.join(QLatin1Char('\n')));
}

ControlReply ControlCommands::stats(const CommandArgs&) {
    const ServerCounters counters = m_server.counters();
    // One table of names and counters feeds both the JSON keys and the text lines, so the two name
    // the same counters; the text keeps this order.
    const std::pair<const char*, std::uint64_t> fields[] = {
        {"lines", counters.lines},
        {"answers_known", counters.answersKnown},
        {"answers_found", counters.answersFound},
        {"answers_random", counters.answersRandom},
        {"passed_on", counters.passedOn},
        {"learned_questions", counters.learnedQuestions},
        {"learned_answers", counters.learnedAnswers},
        {"connections", counters.connections},
        {"refused", counters.refused},
    };
    QJsonObject result;
    QStringList lines;
    for (const auto& [name, value] : fields) {
        result.insert(QLatin1String(name), static_cast<qint64>(value));
        lines.append(QStringLiteral("%1: %2").arg(QLatin1String(name)).arg(value));
    }
    return done(result, lines.join(QLatin1Char('\n')));
}

ControlReply ControlCommands::clients(const CommandArgs&) {
    QJsonArray result;
    QStringList lines;
    // The JSON holds the nickname as received; only the text line escapes it, and the address is
    // shown as it is in both.
    for (const ChatServer::ClientInfo& client : m_server.clients()) {
        const QString since = isoTime(client.since);
        result.append(QJsonObject{{QStringLiteral("slot"), client.slot},
                                  {QStringLiteral("nickname"), textOf(client.nickname)},
                                  {QStringLiteral("address"), textOf(client.address)},
                                  {QStringLiteral("since"), since},
                                  {QStringLiteral("lines"), static_cast<qint64>(client.lines)}});
        // Text columns are slot, escaped nickname, address, start time and line count, split by
        // tabs.
        lines.append(QStringLiteral("%1\t%2\t%3\tsince %4\t%5 lines")
                         .arg(client.slot)
                         .arg(shown(client.nickname), textOf(client.address), since)
                         .arg(client.lines));
    }
    return done(result, lines.isEmpty() ? QStringLiteral("No clients are connected.")
                                        : lines.join(QLatin1Char('\n')));
}

ControlReply ControlCommands::history(const CommandArgs& args) {
    const QString nickname = args.positional.first();
    const std::optional<std::vector<std::string>> history = m_server.historyOf(bytesOf(nickname));
    // A nullopt history means no client has that nickname; a connected client with no lines gives
    // an empty text, not an error.
    if (!history) {
        return notConnected(nickname);
    }
    QJsonArray result;
    QStringList lines;
    for (const std::string& line : *history) {
        result.append(textOf(line));
        lines.append(shown(line));
    }
    return done(result, lines.join(QLatin1Char('\n')));
}

ControlReply ControlCommands::kick(const CommandArgs& args) {
    const QString nickname = args.positional.first();
    // kick and disconnect differ here only in the server call they make and the wording of the
    // reply.
    if (!m_server.kickClient(bytesOf(nickname))) {
        return notConnected(nickname);
    }
    return done(QJsonObject{{QStringLiteral("kicked"), true}}, QStringLiteral("Kicked %1.").arg(nickname));
}

ControlReply ControlCommands::disconnect(const CommandArgs& args) {
    const QString nickname = args.positional.first();
    if (!m_server.disconnectClient(bytesOf(nickname))) {
        return notConnected(nickname);
    }
    return done(QJsonObject{{QStringLiteral("disconnected"), true}},
                QStringLiteral("Disconnected %1.").arg(nickname));
}

ControlReply ControlCommands::find(const CommandArgs& args) {
    const std::optional<std::size_t> limit = limitOf(args);
    if (!limit) {
        return failureReply(ControlUsage, QStringLiteral("--limit needs a whole number from 1 on."));
    }
    const std::string needle = bytesOf(args.positional.first());
    // The positional count check lets an empty argument through, so it is refused here.
    if (needle.empty()) {
        return failureReply(ControlUsage, QStringLiteral("Give a text to find."));
    }
    QJsonArray result;
    QStringList lines;
    for (const FoundNode& node : m_server.findNodes(needle, *limit)) {
        QJsonArray path;
        QStringList shownPath;
        for (const std::string& text : node.path) {
            path.append(textOf(text));
            shownPath.append(shown(text));
        }
        result.append(
            QJsonObject{{QStringLiteral("text"), textOf(node.text)}, {QStringLiteral("path"), path}});
        // Each hit is shown as its path, joined with " > ".
        lines.append(shownPath.join(QStringLiteral(" > ")));
    }
    return done(result, lines.isEmpty() ? QStringLiteral("Nothing found.") : lines.join(QLatin1Char('\n')));
}

ControlReply ControlCommands::remove(const CommandArgs& args) {
    const bool dryRun = args.has(QStringLiteral("dry-run"));
    // dryRun goes to deleteNodes, whose count is reported either way; only the wording tells a dry
    // run apart.
    const std::size_t removed = m_server.deleteNodes(bytesOf(args.positional.first()), dryRun);
    const QString nodes = removed == 1 ? QStringLiteral("node") : QStringLiteral("nodes");
    return done(QJsonObject{{QStringLiteral("removed"), static_cast<qint64>(removed)}},
                (dryRun ? QStringLiteral("Would remove %1 %2.") : QStringLiteral("Removed %1 %2."))
                    .arg(removed)
                    .arg(nodes));
}

ControlReply ControlCommands::save(const CommandArgs&) {
    // The suffix marks log lines written on behalf of a control command.
    const std::string occasion = " (parleyvanectl)";
    // Caught here rather than in handle so that a failed save is also written to the server's log;
    // saveChanges returning false means nothing had changed, which is still a success.
    try {
        const bool written = m_server.store().saveChanges();
        m_server.addLogLine(written ? ": The dialog tree is saved" + occasion
                                    : ": Nothing to save" + occasion);
        // The JSON says saved: true whether or not anything was written; only the text tells the
        // two apart.
        return done(
            QJsonObject{{QStringLiteral("saved"), true}},
            written ? QStringLiteral("Saved.") : QStringLiteral("Nothing had changed; the file is current."));
    } catch (const std::exception& error) {
        m_server.addLogLine(": Saving failed" + occasion + ": " + error.what());
        return failureReply(ControlRefused, QString::fromLocal8Bit(error.what()));
    }
}

ControlReply ControlCommands::learning(const CommandArgs& args) {
    LearningControls& controls = m_server.learning();
    if (!args.positional.isEmpty()) {
        const QString value = args.positional.first();
        // Only the exact words "on" and "off" are accepted; "ON" or "yes" are usage errors.
        if (value != QStringLiteral("on") && value != QStringLiteral("off")) {
            return failureReply(ControlUsage, QStringLiteral("Say 'on' or 'off', not '%1'.").arg(value));
        }
        controls.setLearning(value == QStringLiteral("on"));
    }
    // Read back after any change, so the reply reports the state the controls hold; with no
    // argument the command only reports.
    const bool on = controls.learning();
    return done(QJsonObject{{QStringLiteral("learning"), on}},
                on ? QStringLiteral("Learning from clients is on.")
                   : QStringLiteral("Learning from clients is off."));
}

// Without an argument the command only reports the current rate.
ControlReply ControlCommands::learnRate(const CommandArgs& args) {
    LearningControls& controls = m_server.learning();
    if (!args.positional.isEmpty()) {
        bool ok = false;
        // toInt refuses non-numbers and numbers outside int; the range the controls accept is
        // checked by setLearnRate, whose out_of_range becomes a usage error with its own message.
        const int rate = args.positional.first().toInt(&ok);
        if (!ok) {
            return failureReply(
                ControlUsage,
                QStringLiteral("The learn rate is a whole number, not '%1'.").arg(args.positional.first()));
        }
        try {
            controls.setLearnRate(rate);
        } catch (const std::out_of_range& error) {
            return failureReply(ControlUsage, QString::fromLocal8Bit(error.what()));
        }
    }
    const int rate = controls.learnRate();
    // A rate of 0 is reported as no limit.
    return done(QJsonObject{{QStringLiteral("learn_rate"), rate}},
                rate == 0 ? QStringLiteral("Learn rate: no limit.")
                          : QStringLiteral("Learn rate: %1 nodes a minute per client.").arg(rate));
}

ControlReply ControlCommands::ignore(const CommandArgs& args) {
    std::optional<std::chrono::seconds> duration;
    // --for is checked before the nickname, and a zero duration such as "0m" is refused even
    // though durationOf accepts it.
    if (args.has(QStringLiteral("for"))) {
        const QString text = args.options.value(QStringLiteral("for"));
        duration = durationOf(text);
        if (!duration || duration->count() <= 0) {
            return failureReply(
                ControlUsage,
                QStringLiteral("--for takes a duration like 90s, 10m, 2h or 1d, not '%1'.").arg(text));
        }
    }
    const std::string nickname = bytesOf(args.positional.first());
    // An empty nickname is refused before the controls are touched.
    if (nickname.empty()) {
        return failureReply(ControlUsage, QStringLiteral("Give the nickname to ignore."));
    }
    m_server.learning().ignore(nickname, duration);
    // Replies with the whole ignored list rather than a short confirmation.
    return ignored(args);
}

ControlReply ControlCommands::unignore(const CommandArgs& args) {
    const QString nickname = args.positional.first();
    // A nickname that was not on the list is a refusal, not a usage error.
    if (!m_server.learning().unignore(bytesOf(nickname))) {
        return failureReply(ControlRefused, QStringLiteral("'%1' is not ignored.").arg(nickname));
    }
    return ignored(args);
}

ControlReply ControlCommands::ignored(const CommandArgs&) {
    QJsonArray result;
    QStringList lines;
    for (const LearningControls::IgnoredNickname& entry : m_server.learning().ignored()) {
        // An entry with no end time has a null "until" in the JSON and reads "for good" in the
        // text.
        const QJsonValue until = entry.until ? QJsonValue(isoTime(*entry.until)) : QJsonValue();
        result.append(QJsonObject{{QStringLiteral("nickname"), textOf(entry.nickname)},
                                  {QStringLiteral("until"), until}});
        lines.append(QStringLiteral("%1\t%2").arg(
            shown(entry.nickname),
            entry.until ? QStringLiteral("until ") + until.toString() : QStringLiteral("for good")));
    }
    return done(result,
                lines.isEmpty() ? QStringLiteral("Nobody is ignored.") : lines.join(QLatin1Char('\n')));
}

ControlReply ControlCommands::block(const CommandArgs& args) {
    std::vector<std::string> entries;
    for (const QString& entry : args.positional) {
        entries.push_back(bytesOf(entry));
    }
    try {
        // All words go in one call; an invalid_argument from it is a usage error, otherwise the
        // reply is the full blocked list.
        m_server.learning().block(entries);
    } catch (const std::invalid_argument& error) {
        return failureReply(ControlUsage, QString::fromLocal8Bit(error.what()));
    }
    return blocked(args);
}

ControlReply ControlCommands::unblock(const CommandArgs& args) {
    // One at a time, so the reply can name each entry that was not blocked.
    QStringList missing;
    for (const QString& entry : args.positional) {
        // Words that were blocked are removed even when another word makes the reply a refusal.
        if (m_server.learning().unblock({bytesOf(entry)}) == 0) {
            missing.append(QStringLiteral("'%1'").arg(entry));
        }
    }
    if (!missing.isEmpty()) {
        return failureReply(ControlRefused,
                            QStringLiteral("Not blocked: %1.").arg(missing.join(QStringLiteral(", "))));
    }
    return blocked(args);
}

ControlReply ControlCommands::blocked(const CommandArgs&) {
    QJsonArray result;
    QStringList lines;
    for (const std::string& entry : m_server.learning().blocked()) {
        result.append(textOf(entry));
        lines.append(shown(entry));
    }
    return done(result,
                lines.isEmpty() ? QStringLiteral("Nothing is blocked.") : lines.join(QLatin1Char('\n')));
}

ControlReply ControlCommands::learned(const CommandArgs& args) {
    const std::optional<std::size_t> limit = limitOf(args);
    if (!limit) {
        return failureReply(ControlUsage, QStringLiteral("--limit needs a whole number from 1 on."));
    }
    std::optional<LearningControls::Time> since;
    // A --since that is neither a duration nor an ISO 8601 time stops the command before anything
    // is listed.
    if (args.has(QStringLiteral("since"))) {
        since = whenOf(args.options.value(QStringLiteral("since")));
        if (!since) {
            return badWhen(args.options.value(QStringLiteral("since")));
        }
    }
    QJsonArray result;
    QStringList lines;
    for (const LearningControls::LearnedNode& node :
         m_server.learning().learned(bytesOf(args.options.value(QStringLiteral("by"))), since, *limit)) {
        const QString time = isoTime(node.time);
        const QString kind = node.question ? QStringLiteral("question") : QStringLiteral("answer");
        // The "question" field is null for a question node and holds node.answers for an answer
        // node; the text line shows the same as a trailing "(to: ...)".
        result.append(QJsonObject{
            {QStringLiteral("time"), time},
            {QStringLiteral("nickname"), textOf(node.nickname)},
            {QStringLiteral("address"), textOf(node.address)},
            {QStringLiteral("kind"), kind},
            {QStringLiteral("text"), textOf(node.text)},
            {QStringLiteral("question"), node.question ? QJsonValue() : QJsonValue(textOf(node.answers))}});
        QString line = QStringLiteral("%1\t%2\t%3\t%4\t%5")
                           .arg(time, shown(node.nickname), textOf(node.address), kind, shown(node.text));
        if (!node.question) {
            line += QStringLiteral("\t(to: %1)").arg(shown(node.answers));
        }
        lines.append(line);
    }
    return done(result, lines.isEmpty() ? QStringLiteral("Nothing learned.") : lines.join(QLatin1Char('\n')));
}

ControlReply ControlCommands::forget(const CommandArgs& args) {
    std::optional<LearningControls::Time> since;
    // --since is checked first, then the nickname, so a bad time is reported even when the
    // nickname is empty.
    if (args.has(QStringLiteral("since"))) {
        since = whenOf(args.options.value(QStringLiteral("since")));
        if (!since) {
            return badWhen(args.options.value(QStringLiteral("since")));
        }
    }
    const QString nickname = args.positional.first();
    if (nickname.isEmpty()) {
        return failureReply(ControlUsage, QStringLiteral("Give the nickname whose nodes to forget."));
    }
    const bool dryRun = args.has(QStringLiteral("dry-run"));
    const LearningControls::ForgetResult forgot =
        m_server.learning().forget(bytesOf(nickname), since, dryRun);
    // An empty file name means no restore file was reported; the JSON then has null and the text
    // no "Kept in" sentence.
    const QString file = textOf(forgot.file);
    const QString nodes = forgot.removed == 1 ? QStringLiteral("node") : QStringLiteral("nodes");
    QString text = dryRun ? QStringLiteral("Would forget %1 %2 taught by %3.")
                          : QStringLiteral("Forgot %1 %2 taught by %3.");
    // The nickname goes back to bytes and through shown, so control bytes in it appear escaped in
    // the text.
    text = text.arg(forgot.removed).arg(nodes, shown(bytesOf(nickname)));
    if (!file.isEmpty()) {
        text += QStringLiteral(" Kept in %1 for a restore.").arg(file);
    }
    return done(QJsonObject{{QStringLiteral("removed"), static_cast<qint64>(forgot.removed)},
                            {QStringLiteral("file"), file.isEmpty() ? QJsonValue() : QJsonValue(file)}},
                text);
}

ControlReply ControlCommands::restore(const CommandArgs& args) {
    // The file name is passed in the local 8-bit encoding; the reply counts the nodes put back.
    const std::size_t restored = m_server.learning().restore(bytesOf(args.positional.first()));
    return done(QJsonObject{{QStringLiteral("restored"), static_cast<qint64>(restored)}},
                QStringLiteral("Restored %1 %2.")
                    .arg(restored)
                    .arg(restored == 1 ? QStringLiteral("node") : QStringLiteral("nodes")));
}

ControlReply ControlCommands::unanswered(const CommandArgs& args) {
    const std::optional<std::size_t> limit = limitOf(args);
    if (!limit) {
        return failureReply(ControlUsage, QStringLiteral("--limit needs a whole number from 1 on."));
    }
    QJsonArray result;
    QStringList lines;
    // The limit caps how many questions come back; lastAsked may be absent and is then null in the
    // JSON and left out of the text.
    for (const LearningControls::UnansweredQuestion& entry : m_server.learning().unanswered(*limit)) {
        const QJsonValue last = entry.lastAsked ? QJsonValue(isoTime(*entry.lastAsked)) : QJsonValue();
        result.append(QJsonObject{{QStringLiteral("question"), textOf(entry.question)},
                                  {QStringLiteral("asked"), static_cast<qint64>(entry.asked)},
                                  {QStringLiteral("last_asked"), last}});
        // The text picks "time" or "times" by count: "asked 1 time" but "asked 3 times".
        lines.append(QStringLiteral("%1\tasked %2 %3%4")
                         .arg(shown(entry.question))
                         .arg(entry.asked)
                         .arg(entry.asked == 1 ? QStringLiteral("time") : QStringLiteral("times"),
                              entry.lastAsked ? QStringLiteral(", last ") + last.toString() : QString()));
    }
    return done(result, lines.isEmpty() ? QStringLiteral("Every question has an answer.")
                                        : lines.join(QLatin1Char('\n')));
}

ControlReply ControlCommands::answer(const CommandArgs& args) {
    const QString question = args.positional[0];
    const std::string text = bytesOf(args.positional[1]);
    // An empty answer text passes the count check and is refused here.
    if (text.empty()) {
        return failureReply(ControlUsage, QStringLiteral("Give the answer's text."));
    }
    // The controls do the matching; false means no question matched, reported as a refusal quoting
    // the question as given.
    if (!m_server.learning().answer(bytesOf(question), text)) {
        return failureReply(ControlRefused, QStringLiteral("No question matches '%1'.").arg(question));
    }
    return done(QJsonObject{{QStringLiteral("added"), true}},
                QStringLiteral("Added the answer to '%1'.").arg(question));
}
