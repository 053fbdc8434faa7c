/*
 * Feeds argument lists to parseServerCommandLine, with a program name put first. It checks either
 * the options read or the exit code 2 and error text of a refusal. Accepted cases compare every
 * option field, so an option absent from the arguments must keep its default of nullopt, false or
 * 0.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "serveroptions.h"

// The options for hosting: the fields' starting values, the tree's file and the headless mode.
TEST(ServerCommandLine, ReadsTheHostingOptionsOrRefusesThem) {
    struct Case {
        const char* name;
        QStringList arguments;
        const char* error;  // empty: accepted
        std::optional<int> port = std::nullopt;
        std::optional<int> wait = std::nullopt;
        std::optional<std::string> dialogs = std::nullopt;
        bool headless = false;
        // 0 means no per-address limit, and it is also what the parser must leave when
        // --per-address is absent.
        int perAddress = 0;
        std::optional<int> learnRate = std::nullopt;
    };
    // The bounds shown are: port 1 to 65535, with 0 accepted only alongside --headless; wait 1 to
    // 1000; per-address 0 to 100; learn-rate 0 accepted and 1000001 refused. A value may follow as
    // the next argument or after '='.
    const Case cases[] = {
        {"nothing", {}, "", std::nullopt, std::nullopt, std::nullopt, false},
        {"all of them",
         {"--port", "2323", "--wait=12", "--dialogs", "/var/lib/parleyvane/Dialogs.dlg", "--headless"},
         "",
         2323,
         12,
         "/var/lib/parleyvane/Dialogs.dlg",
         true},
        {"port bounds", {"--port", "1"}, "", 1, std::nullopt, std::nullopt, false},
        {"highest port", {"--port", "65535"}, "", 65535, std::nullopt, std::nullopt, false},
        {"a free port, headless", {"--headless", "--port", "0"}, "", 0, std::nullopt, std::nullopt, true},
        {"wait bounds", {"--wait", "1000"}, "", std::nullopt, 1000, std::nullopt, false},
        {"relative file",
         {"--dialogs", "my brain.dlg"},
         "",
         std::nullopt,
         std::nullopt,
         "my brain.dlg",
         false},
        {"per-address limit", {"--per-address", "3"}, "", std::nullopt, std::nullopt, std::nullopt, false, 3},
        {"per-address bounds",
         {"--per-address=100"},
         "",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false,
         100},
        {"per-address 0 is no limit",
         {"--per-address", "0"},
         "",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false,
         0},
        {"per-address too high", {"--per-address", "101"}, "Invalid value for --per-address: '101'. Give "},
        {"per-address negative", {"--per-address", "-1"}, "Invalid value for --per-address: '-1'"},
        {"per-address not a number", {"--per-address", "few"}, "Invalid value for --per-address: 'few'"},
        {"learn rate", {"--learn-rate", "30"}, "", std::nullopt, std::nullopt, std::nullopt, false, 0, 30},
        {"learn rate 0 is no limit",
         {"--learn-rate=0"},
         "",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false,
         0,
         0},
        {"learn rate too high", {"--learn-rate", "1000001"}, "Invalid value for --learn-rate: '1000001'"},
        {"learn rate not a number", {"--learn-rate", "fast"}, "Invalid value for --learn-rate: 'fast'"},
        {"port 0 with a window", {"--port", "0"}, "Invalid value for --port: '0'"},
        {"port too high", {"--port", "65536"}, "Invalid value for --port: '65536'"},
        {"port not a number", {"--port", "telnet"}, "Invalid value for --port: 'telnet'"},
        {"wait zero", {"--wait", "0"}, "Invalid value for --wait: '0'"},
        {"wait too long", {"--wait", "1001"}, "Invalid value for --wait: '1001'"},
        {"empty file name", {"--dialogs="}, "Invalid value for --dialogs: ''"},
        {"missing file name", {"--dialogs"}, "Missing value after '--dialogs'."},
        {"headless takes no value", {"--headless=yes"}, "Unexpected value after '--headless'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ServerCommandLine line = parseServerCommandLine(QStringList{"Parleyvane"} + c.arguments);
        // Error texts are matched as substrings, so a case may give only the start of the message,
        // as the '101' case does.
        if (*c.error != '\0') {
            EXPECT_EQ(line.exitCode, 2);
            EXPECT_TRUE(line.error.contains(QString::fromLatin1(c.error))) << line.error.toStdString();
            continue;
        }
        // A nonzero exitCode on an accepted case fails here with the parser's error text, before
        // any field is compared.
        ASSERT_FALSE(line.exitCode) << line.error.toStdString();
        EXPECT_EQ(line.options.port, c.port);
        EXPECT_EQ(line.options.answerWait, c.wait);
        EXPECT_EQ(line.options.dialogPath, c.dialogs);
        EXPECT_EQ(line.options.headless, c.headless);
        EXPECT_EQ(line.options.perAddress, c.perAddress);
        EXPECT_EQ(line.options.learnRate, c.learnRate);
    }
}
