/*
 * Checks clientCommandLineText: it returns text to print for the help and version flags, and
 * nullopt when the window should open. Toolkit options such as -style and -platform are left to
 * the toolkit, even when they come before -h. Each case compares a prefix of the text and one
 * further substring.
 */
#include "clientcommandline.h"

#include <gtest/gtest.h>

TEST(ClientCommandLine, AnswersHelpAndVersionAndLeavesTheRestToTheToolkit) {
    struct Case {
        const char* name;
        QStringList arguments;
        std::optional<QString> expected;  // a prefix of the text; nullopt: the window opens
        const char* alsoContains;
    };
    // The same version text is expected from --version and -v, whatever path argv[0] carries.
    const QString version = QStringLiteral("ParleyvaneClient 0.1\n");
    const Case cases[] = {
        {"no arguments", {"ParleyvaneClient"}, std::nullopt, ""},
        {"toolkit options", {"ParleyvaneClient", "-style", "fusion", "-platform", "xcb"}, std::nullopt, ""},
        {"--version", {"ParleyvaneClient", "--version"}, version, ""},
        {"-v", {"/usr/bin/ParleyvaneClient", "-v"}, version, ""},
        {"--help names the program by its file name",
         {"/usr/bin/ParleyvaneClient", "--help"},
         QStringLiteral("Usage: ParleyvaneClient [options]\n"),
         "--version"},
        {"-h among toolkit options",
         {"ParleyvaneClient", "-style", "fusion", "-h"},
         QStringLiteral("Usage: "),
         "--help"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> text = clientCommandLineText(c.arguments);
        // Presence must match before anything else is compared, because dereferencing c.expected
        // needs a value.
        ASSERT_EQ(text.has_value(), c.expected.has_value());
        if (text) {
            EXPECT_TRUE(text->startsWith(*c.expected)) << text->toStdString();
            // An empty alsoContains always matches, so cases given "" check only the prefix.
            EXPECT_TRUE(text->contains(QString::fromLatin1(c.alsoContains))) << text->toStdString();
        }
    }
}
