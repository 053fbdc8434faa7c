#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chatserver.h"
#include "rawclient.h"
#include "recordingevents.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Time = LearningControls::Time;

// The tree every case starts from; "Why?" is the one question without answers, so a lone
// client's unknown line is put back as "Why?" unless the line itself was learned.
const std::string StartTree =
    "Root\n"
    "\tHello\n\t\tHi there\n"
    "\t--Greetings--\n\t\tGood day\n"
    "\t--Whatever--\n\t\tDunno\n"
    "\tWhy?\n";

const Time Start = Time(std::chrono::seconds(1'700'000'000));

class Turns;

// One step of a case: an act of the operator (or of the clock), then a client's line and the
// line it brings to one client. Clients are 0 (Ann) and 1 (Bob).
struct Step {
    std::function<void(Turns&)> act;
    int from = 0;
    std::string say;
    int to = 0;
    std::string reply;
};

struct Case {
    const char* name;
    int clients = 1;
    std::function<void(Turns&)> setup;
    std::string greeting = "Good day";
    std::vector<Step> steps;
    // The tree afterwards, as "<tabs><text>" lines.
    std::string tree;
    // Each client's history after its connect line.
    std::vector<std::vector<std::string>> histories;
    std::string pending;
    // Further checks (log lines, files, lists).
    std::function<void(Turns&)> check;
};

// A server core on its own folder, with a clock the case moves by hand and an answer wait of 0.
class Turns {
public:
    explicit Turns(const std::string& name)
        : m_dir(fs::temp_directory_path() / ("learningturns-" + std::to_string(::getpid()) + "-" + name)) {
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        server.store().open((m_dir / "Dialogs.dlg").string());
        server.withTree([](DialogTree& tree) {
            const auto root = tree.appendChild(std::nullopt, "Root");
            tree.appendChild(tree.appendChild(root, "Hello"), "Hi there");
            tree.appendChild(tree.appendChild(root, "--Greetings--"), "Good day");
            tree.appendChild(tree.appendChild(root, "--Whatever--"), "Dunno");
            tree.appendChild(root, "Why?");
        });
        learning().setClock([this] { return Time(std::chrono::seconds(m_now.load())); });
        server.setAnswerWait(0);
    }
    ~Turns() {
        clients.clear();
        server.stop();
        fs::remove_all(m_dir);
    }

    LearningControls& learning() { return server.learning(); }
    void advance(std::chrono::seconds by) { m_now += by.count(); }
    Time now() const { return Time(std::chrono::seconds(m_now.load())); }
    const fs::path& dir() const { return m_dir; }

    void join(const std::string& name, const std::string& greeting) {
        auto client = std::make_unique<RawClient>(server.port());
        ASSERT_TRUE(client->connected());
        client->sendLine(name);
        EXPECT_EQ(client->readLine(), "Welcome to Parleyvane (Version 0.1");
        EXPECT_EQ(client->readLine(), "say:" + greeting);
        clients.push_back(std::move(client));
    }

    std::string treeText() {
        return server.withTree([](const DialogTree& tree) {
            std::string text;
            for (std::size_t i = 0; i < tree.count(); ++i) {
                text += std::string(tree.level(i), '\t') + std::string(tree.text(i)) + "\n";
            }
            return text;
        });
    }

    // The history of the nth client to join, after its connect line, once it has `lines` lines.
    std::vector<std::string> history(std::size_t nth, std::size_t lines) {
        const auto slotHistory = [&] { return server.history(static_cast<int>(nth)); };
        EXPECT_TRUE(waitUntil([&] { return slotHistory().size() >= lines + 1; }));
        std::vector<std::string> history = slotHistory();
        return {history.begin() + (history.empty() ? 0 : 1), history.end()};
    }

    RecordingEvents events;
    ChatServer server{events, 42};
    std::vector<std::unique_ptr<RawClient>> clients;
    // Files the case's acts wrote, for its later steps.
    std::vector<std::string> files;

private:
    fs::path m_dir;
    std::atomic<std::int64_t> m_now{Start.time_since_epoch().count()};
};

unsigned modeOf(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
    return info.st_mode & 07777;
}

std::string teachersFileOf(const std::string& file) {
    return (fs::path(file).parent_path() / fs::path(file).stem()).string() + ".teachers";
}

Step act(std::function<void(Turns&)> what) {
    return {std::move(what), 0, {}, 0, {}};
}

Step say(int from, std::string line, int to, std::string reply) {
    return {nullptr, from, std::move(line), to, std::move(reply)};
}

const std::string Added = "Added answer ";
std::string added(const std::string& answer, const std::string& question) {
    return Added + "\"" + answer + "\" to question \"" + question;
}
const std::string Known = "Parleyvane(Known response): ";
const std::string Found = "Parleyvane(Found response): ";
const std::string Random = "Parleyvane(Random repsonse): ";
const std::string PassedOn = "Parleyvane(Question to other client): ";

const Case cases[] = {
    {"LearningOff",
     1,
     [](Turns& turns) { turns.learning().setLearning(false); },
     "Good day",
     {say(0, "Hello", 0, "Hi there"),
      // Not stored under "Hi there" and not made a question, yet held as the pending question.
      say(0, "Nice", 0, "Why?"),
      // On again without a restart: learned under the bot's last line, and made a question.
      act([](Turns& turns) { turns.learning().setLearning(true); }), say(0, "Fine", 0, "Dunno")},
     StartTree + "\t\tFine\n\tFine\n",
     {{Known + "Hi there", Random + "Why?", added("Fine", "Why?"), Random + "Dunno"}},
     "",
     [](Turns& turns) {
         EXPECT_EQ(turns.events.countLogs(": Learning from clients is off"), 1);
         EXPECT_EQ(turns.events.countLogs(": Added answer \"Nice\" to question \"Hi there"), 0);
     }},

    {"IgnoredClient",
     2,
     [](Turns& turns) { turns.learning().ignore("ANN"); },
     "Good day",
     {say(0, "Hello", 0, "Hi there"),
      // Neither learned nor held for others.
      say(0, "Strange", 0, "Why?"), say(1, "Odd", 1, "Odd"),
      // Bob's pending question finds nobody to go to but the ignored Ann: Bob is answered.
      say(1, "Hello", 1, "Hi there"), say(1, "Queer", 1, "Queer"),
      // An ignored client's turn still passes someone else's question on.
      say(0, "Hello", 1, "Queer"),
      // An ignore for a while ends by itself.
      act([](Turns& turns) {
          turns.learning().ignore("Ann", 60s);
          turns.advance(61s);
          EXPECT_TRUE(turns.learning().ignored().empty());
      }),
      say(0, "Later", 0, "Later")},
     StartTree + "\tOdd\n\t\tHello\n\tHi there\n\t\tQueer\n\tQueer\n\tLater\n",
     {{Known + "Hi there", Random + "Why?", PassedOn + "Queer", Random + "Later"},
      {Random + "Odd", added("Hello", "Odd"), Found + "Hi there", added("Queer", "Hi there"),
       Random + "Queer"}},
     "Later",
     [](Turns& turns) {
         const auto learned = turns.learning().learned("ann");
         ASSERT_EQ(learned.size(), 1u);
         EXPECT_EQ(learned[0].text, "Later");
     }},

    {"BlockedWords",
     1,
     [](Turns& turns) {
         EXPECT_EQ(turns.learning().block({"ass", "Bad, word"}), 2u);
     },
     "Good day",
     {say(0, "you ass!", 0, "Why?"), say(0, "class", 0, "class"), say(0, "my_ass_hurts", 0, "Dunno"),
      say(0, "Bad -- WORD", 0, "class"), say(0, "bad words", 0, "bad words")},
     StartTree + "\t\tclass\n\tclass\n\t\tbad words\n\tbad words\n",
     {{Random + "Why?", added("class", "Why?"), Random + "class", Random + "Dunno", Random + "class",
       added("bad words", "class"), Random + "bad words"}},
     "bad words",
     [](Turns& turns) {
         // Blocked lines neither become questions nor count as asked.
         const auto unanswered = turns.learning().unanswered();
         ASSERT_EQ(unanswered.size(), 1u);
         EXPECT_EQ(unanswered[0].question, "bad words");
         EXPECT_EQ(unanswered[0].asked, 1u);
     }},

    {"BlockedAnswerNeverSaid",
     1,
     [](Turns& turns) {
         turns.server.withTree([](DialogTree& tree) { tree.appendChild(1, "Hi ass"); });
         turns.learning().setLearning(false);
         turns.learning().block({"ass", "day"});
     },
     // The only greeting holds a blocked word.
     "",
     {say(0, "Hello", 0, "Hi there"), say(0, "Hello", 0, "Hi there"), say(0, "Hello", 0, "Hi there"),
      say(0, "Hello", 0, "Hi there"), say(0, "Hello", 0, "Hi there"), say(0, "Hello", 0, "Hi there"),
      // With every answer blocked the question is as good as unanswered.
      act([](Turns& turns) { turns.learning().block({"hi"}); }), say(0, "HELLO", 0, "Why?"),
      say(0, "Yo", 0, "Dunno")},
     "Root\n\tHello\n\t\tHi there\n\t\tHi ass\n\t--Greetings--\n\t\tGood "
     "day\n\t--Whatever--\n\t\tDunno\n\tWhy?\n",
     {{Known + "Hi there", Known + "Hi there", Known + "Hi there", Known + "Hi there", Known + "Hi there",
       Known + "Hi there", Random + "Why?", Random + "Dunno"}},
     "",
     nullptr},

    {"LearnRate",
     1,
     [](Turns& turns) { turns.learning().setLearnRate(2); },
     "Good day",
     {say(0, "A1", 0, "A1"),
      // One node so far: this line is learned, and adds two.
      say(0, "A2", 0, "Dunno"),
      // Three nodes within the minute: not learned, and said once in the log.
      say(0, "A3", 0, "A2"), say(0, "A4", 0, "Dunno"), act([](Turns& turns) { turns.advance(61s); }),
      say(0, "A5", 0, "A5")},
     StartTree + "\tA1\n\t\tA2\n\tA2\n\tDunno\n\t\tA5\n\tA5\n",
     {{Random + "A1", added("A2", "A1"), Random + "Dunno", Random + "A2", Random + "Dunno",
       added("A5", "Dunno"), Random + "A5"}},
     "A5",
     [](Turns& turns) {
         EXPECT_EQ(turns.events.countLogs(": Ann teaches too fast; not learning from Ann for now"), 1);
         // Most asked first, then the latest asked, then those never asked in tree order.
         const auto unanswered = turns.learning().unanswered();
         ASSERT_EQ(unanswered.size(), 3u);
         EXPECT_EQ(unanswered[0],
                   (LearningControls::UnansweredQuestion{unanswered[0].node, "A5", 1, Start + 61s}));
         EXPECT_EQ(unanswered[1].question, "A2");
         EXPECT_EQ(unanswered[2],
                   (LearningControls::UnansweredQuestion{unanswered[2].node, "Why?", 0, std::nullopt}));
         EXPECT_EQ(turns.learning().unanswered(1).size(), 1u);
     }},

    {"ForgetThenRestore",
     1,
     nullptr,
     "Good day",
     {say(0, "F1", 0, "F1"), say(0, "G1", 0, "Dunno"), act([](Turns& turns) { turns.advance(100s); }),
      say(0, "F2", 0, "F2"), act([](Turns& turns) {
          const std::string before = turns.treeText();
          // Since a time: what Ann taught in the last line only ("Dunno" made a question, its
          // answer, and "F2").
          EXPECT_EQ(turns.learning().forget("ann", Start + 50s, true).removed, 3u);
          EXPECT_EQ(turns.treeText(), before);
          const auto recent = turns.learning().forget("ann", Start + 50s);
          EXPECT_EQ(recent.removed, 3u);
          EXPECT_EQ(turns.treeText(), StartTree + "\tF1\n\t\tG1\n\tG1\n");
          // Without a time: the rest, the question with its answer.
          const auto rest = turns.learning().forget("ANN");
          EXPECT_EQ(rest.removed, 3u);
          EXPECT_EQ(turns.treeText(), StartTree);
          EXPECT_NE(rest.file, recent.file);
          for (const std::string& file : {recent.file, rest.file}) {
              EXPECT_EQ(fs::path(file).parent_path(), turns.dir());
              EXPECT_EQ(modeOf(file), 0600u);
              EXPECT_EQ(modeOf(teachersFileOf(file)), 0600u);
          }
          EXPECT_EQ(fs::path(rest.file).filename().string().substr(0, 10), "forgotten-");
          EXPECT_EQ(turns.learning().forget("Ann").removed, 0u);
          EXPECT_EQ(turns.learning().restore(fs::path(rest.file).filename().string()), 3u);
          EXPECT_EQ(turns.learning().restore(recent.file), 3u);
          EXPECT_TRUE(turns.learning().learned("Bob").empty());
          const auto learned = turns.learning().learned("ann", Start + 50s);
          ASSERT_EQ(learned.size(), 3u);
          EXPECT_EQ(learned[0].text, "F2");
          EXPECT_EQ(learned[0].time, Start + 100s);
          EXPECT_EQ(learned[0].address, "127.0.0.1");
          EXPECT_TRUE(learned[0].question);
      }),
      // Learning goes on under the restored question.
      say(0, "F3", 0, "Dunno")},
     StartTree + "\tF1\n\t\tG1\n\tG1\n\tDunno\n\t\tF2\n\tF2\n\t\tF3\n\tF3\n",
     {{Random + "F1", added("G1", "F1"), Random + "Dunno", added("F2", "Dunno"), Random + "F2",
       added("F3", "F2"), Random + "Dunno"}},
     "",
     [](Turns& turns) { EXPECT_EQ(turns.learning().learned("Ann").size(), 8u); }},
};

TEST(LearningTurns, EachControlShapesTheTurns) {
    for (const Case& one : cases) {
        SCOPED_TRACE(one.name);
        Turns turns(one.name);
        if (one.setup) {
            one.setup(turns);
        }
        turns.server.start(0);
        const char* const names[] = {"Ann", "Bob"};
        for (int client = 0; client < one.clients; ++client) {
            turns.join(names[client], one.greeting);
        }
        ASSERT_TRUE(waitUntil([&] { return turns.server.clientCount() == one.clients; }));
        for (std::size_t step = 0; step < one.steps.size(); ++step) {
            const Step& now = one.steps[step];
            SCOPED_TRACE("step " + std::to_string(step) + ": " + now.say);
            if (now.act) {
                now.act(turns);
            }
            if (!now.say.empty()) {
                turns.clients[static_cast<std::size_t>(now.from)]->sendLine("say:" + now.say);
                EXPECT_EQ(turns.clients[static_cast<std::size_t>(now.to)]->readLine(), "say:" + now.reply);
            }
        }
        for (std::size_t client = 0; client < turns.clients.size(); ++client) {
            SCOPED_TRACE(names[client]);
            EXPECT_FALSE(turns.clients[client]->hasLine(50));
            EXPECT_EQ(turns.history(client, one.histories[client].size()), one.histories[client]);
        }
        EXPECT_EQ(turns.treeText(), one.tree);
        EXPECT_EQ(turns.server.pendingQuestion(), one.pending);
        if (one.check) {
            one.check(turns);
        }
    }
}

}  // namespace
