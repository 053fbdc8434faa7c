// parleyvanectl against parleyvane-server in a child process: each command's JSON, the exit
// codes, callers of another user, hostile callers during a chat, and the socket file's life.

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include "hostingfixture.h"
#include "unixcaller.h"

namespace {

using namespace std::chrono_literals;

// Converts each element with toString, so an element that is not a string becomes an empty string.
QStringList strings(const QJsonArray& array) {
    QStringList list;
    for (const QJsonValue& value : array) {
        list.append(value.toString());
    }
    return list;
}

int countOf(const std::string& text, const std::string& part) {
    int count = 0;
    // The search restarts one past each hit, so overlapping hits count: "aaa" holds "aa" twice.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST_F(HostingTest, EachCommandAnswersInJson) {
    SpawnedProcess* server = startServer("server", dialogs());
    ASSERT_NE(server, nullptr);
    const std::uint16_t port = portOf(*server);
    const auto ann = join(port, "Ann");
    ann->sendLine("say:Hello");
    // One known exchange makes the counts below nonzero: one line, one known answer and one
    // connection.
    ASSERT_EQ(ann->readLine(), "say:Hi there");

    const QJsonObject status = json(ctl({"--json", "status"})).object();
    EXPECT_EQ(status.value("version").toString(), "0.1");
    EXPECT_TRUE(status.value("listening").toBool());
    EXPECT_EQ(status.value("port").toInt(), port);
    EXPECT_EQ(status.value("clients").toInt(), 1);
    // The test expects 6 nodes and 2 questions in the dialogs file it starts with. The deletion
    // below leaves 6 - 3 = 3 nodes.
    EXPECT_EQ(status.value("nodes").toInt(), 6);
    EXPECT_EQ(status.value("questions").toInt(), 2);
    EXPECT_TRUE(status.value("learning").toBool());
    EXPECT_EQ(status.value("learn_rate").toInt(), 0);
    EXPECT_GE(status.value("uptime_s").toInt(-1), 0);
    EXPECT_EQ(status.value("dialogs").toString().toStdString(), dialogs().string());

    const QJsonObject stats = json(ctl({"--json", "stats"})).object();
    EXPECT_EQ(stats.value("lines").toInt(), 1);
    EXPECT_EQ(stats.value("answers_known").toInt(), 1);
    EXPECT_EQ(stats.value("answers_random").toInt(), 0);
    EXPECT_EQ(stats.value("connections").toInt(), 1);
    EXPECT_EQ(stats.value("refused").toInt(), 0);
    // Exactly nine keys, so any stats field added or removed fails here as well as the named ones.
    EXPECT_EQ(stats.keys().size(), 9);

    const QJsonArray clients = json(ctl({"--json", "clients"})).array();
    ASSERT_EQ(clients.size(), 1);
    const QJsonObject client = clients.first().toObject();
    EXPECT_EQ(client.value("slot").toInt(-1), 0);
    EXPECT_EQ(client.value("nickname").toString(), "Ann");
    EXPECT_EQ(client.value("address").toString(), "127.0.0.1");
    // since must be local ISO 8601 time with a numeric offset, not a trailing Z.
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$")
                    .match(client.value("since").toString())
                    .hasMatch())
        << client.value("since").toString().toStdString();
    EXPECT_EQ(client.value("lines").toInt(), 1);

    const QStringList history = strings(json(ctl({"--json", "history", "Ann"})).array());
    ASSERT_EQ(history.size(), 2);
    EXPECT_TRUE(history[0].endsWith(": Ann connected"));
    // The history holds the connect line and then the answer, with its kind in parentheses.
    EXPECT_EQ(history[1], "Parleyvane(Known response): Hi there");

    // Case-blind, in tree order, each with its path from the top.
    const QJsonArray found = json(ctl({"--json", "find", "HELLO", "--limit", "5"})).array();
    // Both Hello nodes match the upper-case query: one directly under Root and one under How are
    // you?.
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].toObject().value("text").toString(), "Hello");
    EXPECT_EQ(strings(found[0].toObject().value("path").toArray()), QStringList({"Root", "Hello"}));
    EXPECT_EQ(strings(found[1].toObject().value("path").toArray()),
              QStringList({"Root", "How are you?", "Hello"}));
    // --limit 1 cuts the same two matches down to one.
    EXPECT_EQ(json(ctl({"--json", "find", "hello", "--limit", "1"})).array().size(), 1);

    // A dry run counts what goes with the node; the delete takes every match with its subtree.
    EXPECT_EQ(json(ctl({"--json", "delete", "how are you?", "--dry-run"})).object().value("removed").toInt(),
              3);
    // Both Hello matches go, with whatever lies beneath them, for 3 nodes in all. The saved file
    // below keeps only Root, How are you? and Fine.
    EXPECT_EQ(json(ctl({"--json", "delete", "hello"})).object().value("removed").toInt(), 3);
    EXPECT_EQ(json(ctl({"--json", "find", "hello"})).array().size(), 0);
    EXPECT_EQ(json(ctl({"--json", "status"})).object().value("nodes").toInt(), 3);

    EXPECT_EQ(json(ctl({"--json", "kick", "Ann"})).object(), QJsonObject({{"kicked", true}}));
    // The kick message arrives while the connection stays open, so the disconnect below still has
    // a client to close.
    EXPECT_EQ(ann->readLine(), "say:Kicked by server!");

    EXPECT_EQ(json(ctl({"--json", "save"})).object(), QJsonObject({{"saved", true}}));
    // The saved file uses CR LF line ends and one tab for each level of depth.
    EXPECT_EQ(readWholeFile(dialogs()), "Root\r\n\tHow are you?\r\n\t\tFine\r\n");

    EXPECT_EQ(json(ctl({"--json", "disconnect", "Ann"})).object(), QJsonObject({{"disconnected", true}}));
    EXPECT_TRUE(ann->waitForClose());
    // The server may still list the client until it notices the close, so the test polls.
    EXPECT_TRUE(waitUntil([&] { return json(ctl({"--json", "clients"})).array().isEmpty(); }));
    // Operator actions are expected in the server's own output, not only in the answers to ctl.
    EXPECT_NE(server->out().find(": The operator disconnected Ann."), std::string::npos);
    EXPECT_NE(server->out().find(": The operator deleted 3 nodes with the text \"hello\"."),
              std::string::npos);

    // The readable text of a command, as a person sees it.
    const Result text = ctl({"find", "fine"});
    EXPECT_EQ(text.exit, 0);
    EXPECT_EQ(text.out, "Root > How are you? > Fine\n");
}

// The learning commands against what a client taught: each step's JSON, its times made "T" (after
// they were checked to be ISO 8601 with the offset), and each change in the server's log.
TEST_F(HostingTest, LearningCommandsAnswerInJson) {
    SpawnedProcess* server = startServer("server", dialogs());
    ASSERT_NE(server, nullptr);
    const auto ann = join(portOf(*server), "Ann");
    // "Zebra" becomes a question; "Stripes" its answer, and a question too.
    ann->sendLine("say:Zebra");
    // The reply's content does not matter here, only that each turn finished before the next line
    // is sent.
    ASSERT_TRUE(ann->readLine().has_value());
    ann->sendLine("say:Stripes");
    ASSERT_TRUE(ann->readLine().has_value());

    // The pattern includes the quotes around a time, so only whole JSON string values are
    // replaced.
    const QRegularExpression time("\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d\"");
    const auto answered = [&](const std::vector<std::string>& arguments) {
        std::vector<std::string> withJson{"--json"};
        withJson.insert(withJson.end(), arguments.begin(), arguments.end());
        Result result = ctl(withJson);
        EXPECT_EQ(result.exit, 0) << result.err;
        // A time in another format stays as it is and makes the comparison fail, so each time's
        // format is checked too.
        result.out = QString::fromStdString(result.out).replace(time, "\"T\"").toStdString();
        return json(result);
    };
    // A question entry has a null question, and an answer entry names its question as a quoted
    // string.
    const auto stripes = [](const char* kind, const char* question) {
        return QString(
                   R"({"address":"127.0.0.1","kind":"%1","nickname":"Ann","question":%2,"text":"Stripes","time":"T"})")
            .arg(kind, question);
    };
    struct Step {
        std::vector<std::string> arguments;
        QString expected;
    };
    // The steps run in order, each on the state the previous ones left. unignore "ANN" removes
    // "ann" whatever its case, and block turns "Bad, WORD" into "bad word".
    const Step steps[] = {
        {{"learning", "off"}, R"({"learning":false})"},
        {{"learning"}, R"({"learning":false})"},
        {{"learn-rate", "5"}, R"({"learn_rate":5})"},
        {{"learn-rate"}, R"({"learn_rate":5})"},
        {{"ignore", "ann", "--for", "10m"}, R"([{"nickname":"ann","until":"T"}])"},
        {{"ignore", "Bob"}, R"([{"nickname":"ann","until":"T"},{"nickname":"Bob","until":null}])"},
        {{"unignore", "ANN"}, R"([{"nickname":"Bob","until":null}])"},
        {{"ignored"}, R"([{"nickname":"Bob","until":null}])"},
        {{"block", "ass", "Bad, WORD"}, R"(["ass","bad word"])"},
        {{"unblock", "ASS"}, R"(["bad word"])"},
        {{"blocked"}, R"(["bad word"])"},
        {{"learned", "--by", "ANN", "--limit", "2"},
         "[" + stripes("question", "null") + "," + stripes("answer", "\"Zebra\"") + "]"},
        {{"learned", "--since", "2999-01-01T00:00:00+00:00"}, "[]"},
        {{"unanswered"}, R"([{"asked":1,"last_asked":"T","question":"Stripes"}])"},
        {{"answer", "STRIPES", "Zebras"}, R"({"added":true})"},
        {{"unanswered"}, "[]"},
        {{"learned", "--since", "10m", "--limit", "1"},
         R"([{"address":"","kind":"answer","nickname":"operator","question":"Stripes","text":"Zebras","time":"T"}])"},
        // Both of Ann's questions go, with what lies beneath: her answer and the operator's.
        {{"forget", "ann", "--dry-run"}, R"({"removed":4,"file":null})"},
        {{"forget", "Nobody"}, R"({"removed":0,"file":null})"},
    };
    for (const Step& step : steps) {
        std::string trace;
        for (const std::string& argument : step.arguments) {
            trace += argument + " ";
        }
        SCOPED_TRACE(trace);
        // The comparison is between parsed JSON documents, so spacing and key order in the
        // server's answer do not matter.
        EXPECT_EQ(answered(step.arguments), QJsonDocument::fromJson(step.expected.toUtf8()));
    }

    const QJsonObject status = json(ctl({"--json", "status"})).object();
    // The default true makes a missing key fail instead of passing as false.
    EXPECT_FALSE(status.value("learning").toBool(true));
    EXPECT_EQ(status.value("learn_rate").toInt(), 5);

    // A forget keeps what it removed in a private file, from which restore puts it back.
    const QJsonObject forgot = json(ctl({"--json", "forget", "ANN"})).object();
    // This is the same 4 that the dry run counted, now removed.
    EXPECT_EQ(forgot.value("removed").toInt(), 4);
    const std::string file = forgot.value("file").toString().toStdString();
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    // The kept file must have mode 0600 exactly: read and write for the owner and nothing for
    // anyone else.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(json(ctl({"--json", "learned", "--by", "Ann"})).array().size(), 0);
    EXPECT_EQ(json(ctl({"--json", "restore", file})).object(), QJsonObject({{"restored", 4}}));
    // The three entries Ann taught come back: Zebra as a question, and Stripes as an answer and as
    // a question. The fourth restored node is the operator's answer, Zebras.
    EXPECT_EQ(json(ctl({"--json", "learned", "--by", "Ann"})).array().size(), 3);

    for (const std::string line :
         {": Learning from clients is off", ": Learn rate: 5 nodes a minute per client",
          ": Ignoring ann for 600 seconds", ": No longer ignoring ANN", ": Blocked \"bad word\"",
          ": Unblocked \"ass\"", ": Operator added answer \"Zebras\" to question \"Stripes\"",
          ": Forgot 4 nodes taught by ANN", ": Restored 4 nodes"}) {
        // Each line only has to appear somewhere in the output. The 10m given to ignore shows up
        // as 600 seconds.
        EXPECT_NE(server->out().find(line), std::string::npos) << line << "\n" << server->out();
    }

    // The readable text of a list.
    const Result text = ctl({"ignored"});
    EXPECT_EQ(text.exit, 0);
    // An ignore with a null until prints as "for good" after a tab.
    EXPECT_EQ(text.out, "Bob\tfor good\n");
}

TEST_F(HostingTest, ExitCodesComeWithOneErrorLine) {
    ASSERT_NE(startServer("server", dialogs()), nullptr);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int exit;
        // An empty socket means ctl uses the server's own socket.
        std::string socket;  // empty: the server's
    };
    // No server ever listens at this path, so status there must end with exit 3.
    const std::string nowhere = (m_dir / "nowhere" / "control").string();
    // In this table, bad usage exits 2, a named target that does not exist exits 1, an empty
    // result exits 0, and no server exits 3.
    const Case cases[] = {
        {"no command", {}, 2, {}},
        {"unknown command", {"reboot"}, 2, {}},
        {"unknown option", {"find", "x", "--colour"}, 2, {}},
        {"a limit of 0", {"find", "x", "--limit", "0"}, 2, {}},
        {"an argument missing", {"history"}, 2, {}},
        {"an argument too many", {"kick", "Ann", "Bob"}, 2, {}},
        {"history of nobody", {"history", "Nobody"}, 1, {}},
        {"kick of nobody", {"kick", "Nobody"}, 1, {}},
        {"disconnect of nobody", {"disconnect", "Nobody"}, 1, {}},
        {"learning neither on nor off", {"learning", "maybe"}, 2, {}},
        {"a learn rate that is no number", {"learn-rate", "fast"}, 2, {}},
        {"a learn rate out of range", {"learn-rate", "-1"}, 2, {}},
        {"an ignore for no duration", {"ignore", "Ann", "--for", "0s"}, 2, {}},
        {"an ignore for a duration of no unit", {"ignore", "Ann", "--for", "10"}, 2, {}},
        {"learned since no time", {"learned", "--since", "yesterday"}, 2, {}},
        {"forget since no time", {"forget", "Ann", "--since", "2024-13-01T00:00:00+00:00"}, 2, {}},
        {"learned with a limit of 0", {"learned", "--limit", "0"}, 2, {}},
        {"a block of no word", {"block", "--", "--"}, 2, {}},
        {"unignore of nobody ignored", {"unignore", "Nobody"}, 1, {}},
        {"unblock of a word not blocked", {"unblock", "zebra"}, 1, {}},
        {"an answer to no question", {"answer", "zebra", "Stripes"}, 1, {}},
        {"nobody ignored", {"ignored"}, 0, {}},
        {"nothing blocked", {"blocked"}, 0, {}},
        {"nothing learned", {"learned", "--by", "Ann"}, 0, {}},
        {"every question answered", {"unanswered"}, 0, {}},
        {"nothing to forget", {"forget", "Nobody"}, 0, {}},
        {"nothing found", {"find", "zebra"}, 0, {}},
        {"nothing to delete", {"delete", "zebra"}, 0, {}},
        {"no clients", {"clients"}, 0, {}},
        {"no server at the socket", {"status"}, 3, nowhere},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{"--json"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const Result result = ctl(arguments, {}, c.socket);
        EXPECT_EQ(result.exit, c.exit) << result.err;
        const QJsonDocument document = json(result);
        // A success must print either an empty array or an object with removed 0, and nothing on
        // stderr.
        if (c.exit == 0) {
            EXPECT_TRUE(result.err.empty()) << result.err;
            if (document.isArray()) {
                EXPECT_TRUE(document.array().isEmpty());
            } else {
                EXPECT_EQ(document.object().value("removed").toInt(-1), 0);
            }
        } else {
            // A failure still prints a JSON object whose exit field repeats the code, and exactly
            // one prefixed line on stderr.
            EXPECT_EQ(document.object().value("exit").toInt(), c.exit);
            EXPECT_TRUE(result.err.starts_with("parleyvanectl: ")) << result.err;
            EXPECT_EQ(countOf(result.err, "\n"), 1) << result.err;
        }
    }
}

// The socket's mode keeps another user out at the door (EACCES); one let in by a looser mode is
// turned away by the server, which names its uid in the log once a minute at most.
TEST_F(HostingTest, ACallerOfAnotherUserIsRefused) {
    const passwd* const nobody = ::getpwnam("nobody");
    // setpriv runs ctl as nobody, which needs root, so without all three the test is skipped.
    if (::geteuid() != 0 || nobody == nullptr || ::access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "needs root, the user nobody and setpriv";
    }
    SpawnedProcess* server = startServer("server", dialogs());
    ASSERT_NE(server, nullptr);
    ::chmod(m_dir.c_str(), 0711);
    const std::vector<std::string> asNobody{"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                                            "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"};

    const Result atTheDoor = ctl({"status"}, asNobody);
    EXPECT_EQ(atTheDoor.exit, 4) << atTheDoor.err;
    EXPECT_TRUE(atTheDoor.err.starts_with("parleyvanectl: Not permitted")) << atTheDoor.err;

    ::chmod((m_dir / "run").c_str(), 0711);
    ::chmod(socketPath().c_str(), 0666);
    // Two refusals within a minute should give two error answers but only one log line.
    for (int i = 0; i < 2; ++i) {
        const Result refused = ctl({"status"}, asNobody);
        EXPECT_EQ(refused.exit, 4) << refused.err;
        EXPECT_EQ(refused.err,
                  "parleyvanectl: Only the server's own user and root may use its control socket.\n");
    }
    const std::string line =
        ": The control socket refused a caller of uid " + std::to_string(nobody->pw_uid) + ".";
    EXPECT_TRUE(waitUntil([&] { return server->out().find(line) != std::string::npos; })) << server->out();
    // A count of one shows that the second refusal inside the minute was not logged.
    EXPECT_EQ(countOf(server->out(), "refused a caller"), 1);
    // The server's own user is still served after the refusals.
    EXPECT_EQ(ctl({"status"}).exit, 0);
}

// Garbage, requests far too long, half requests left hanging and fifty callers at once never
// hold up a chatting client's turns, and the socket serves again once they are gone.
TEST_F(HostingTest, HostileCallersNeverStallAChat) {
    SpawnedProcess* server = startServer("server", dialogs());
    ASSERT_NE(server, nullptr);
    const auto ann = join(portOf(*server), "Ann");

    std::vector<std::unique_ptr<UnixCaller>> hostile;
    for (int i = 0; i < 50; ++i) {
        hostile.push_back(std::make_unique<UnixCaller>(socketPath()));
        // The three kinds of caller take turns: a short line of odd bytes, an unfinished request
        // left hanging, and 100000 bytes with no line end.
        switch (i % 3) {
            case 0:
                hostile.back()->send(std::string("\x1b[2J\xff\x00{{{", 9) + "\n");
                break;
            case 1:
                hostile.back()->send("{\"command\": \"sta");
                break;
            default:
                hostile.back()->send(std::string(100000, '{'));
                break;
        }
        ann->sendLine("say:Hello");
        const auto sent = std::chrono::steady_clock::now();
        // Each turn may take at most 1000 ms to arrive and is expected within 500 ms, while
        // hostile callers pile up.
        ASSERT_EQ(ann->readLine(1000), "say:Hi there") << "turn " << i;
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 500ms) << "turn " << i;
    }
    // Destroying the callers closes their connections, and the status below shows the socket
    // serves again.
    hostile.clear();
    const Result status = ctl({"--json", "status"});
    EXPECT_EQ(status.exit, 0) << status.err;
    EXPECT_EQ(json(status).object().value("clients").toInt(), 1);
    // Each of the fifty turns is counted once, as one line.
    EXPECT_EQ(json(ctl({"--json", "stats"})).object().value("lines").toInt(), 50);
}

TEST_F(HostingTest, AStaleSocketIsReplacedAndALiveOneKept) {
    std::filesystem::create_directories(m_dir / "run");
    {
        // Binding a Unix socket and closing it without unlinking leaves a socket file with no
        // server behind it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socketPath().copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    // The first server should replace that stale file and say so in its output.
    SpawnedProcess* first = startServer("first", dialogs());
    ASSERT_NE(first, nullptr);
    EXPECT_NE(
        first->out().find(": Control socket: " + socketPath() + " (a stale socket file there was replaced)"),
        std::string::npos)
        << first->out();

    // A second server at the same path runs, chats, and leaves the socket to the first.
    const std::filesystem::path other = m_dir / "Other.dlg";
    // The second server gets its own dialogs file, so the dialogs path in status tells which
    // server answered.
    SpawnedProcess* second = startServer("second", other);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->out().find(": No control socket: another server is listening at " + socketPath() + "."),
              std::string::npos)
        << second->out();
    join(portOf(*second), "Bob");
    // The answer names the first server's dialogs file, so the socket still belongs to the first
    // server.
    EXPECT_EQ(json(ctl({"--json", "status"})).object().value("dialogs").toString().toStdString(),
              dialogs().string());

    // The first one's end takes its socket file with it.
    ::kill(first->pid(), SIGTERM);
    // On SIGTERM the first server should exit 0 and remove its socket file, after which ctl finds
    // no server and exits 3.
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_FALSE(std::filesystem::exists(socketPath()));
    EXPECT_EQ(ctl({"status"}).exit, 3);
}

}  // namespace
