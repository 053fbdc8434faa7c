#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "dialogfile.h"
#include "dialogqueries.h"
#include "dialogtree.h"
#include "randomgenerator.h"

// The starter brain that ships with the server and seeds a new data location.
namespace {

const std::string BrainPath = PARLEYVANE_STARTER_BRAIN;

std::string readBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string upper(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return result;
}

// The answers of the question at index (its level-2 children).
std::vector<std::string> answersAt(const DialogTree& tree, std::size_t index) {
    std::vector<std::string> answers;
    for (std::size_t at = index + 1; at < tree.count() && tree.level(at) == 2; ++at) {
        answers.emplace_back(tree.text(at));
    }
    return answers;
}

class StarterBrainTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(loadtree(m_tree, BrainPath), LoadOutcome::Loaded); }

    std::vector<std::string> answersOf(const std::string& question) const {
        for (std::size_t index = 0; index < m_tree.count(); ++index) {
            if (m_tree.level(index) == 1 && m_tree.text(index) == question) {
                return answersAt(m_tree, index);
            }
        }
        return {};
    }

    DialogTree m_tree;
    RandomGenerator m_random{20261217};
};

}  // namespace

// The file is exactly what the server writes: saving the loaded tree gives the same bytes back,
// so the first save over a seeded copy changes nothing but what was learned.
TEST_F(StarterBrainTest, IsInTheFormatTheServerWrites) {
    const std::string original = readBytes(BrainPath);
    const std::string written = dialogFileBytes(m_tree);
    EXPECT_EQ(written.size(), original.size());
    EXPECT_TRUE(written == original);
}

// One root, questions and answers only, every everyday question with two to four answers, and
// no question twice (a later twin would take over the earlier one's answers).
TEST_F(StarterBrainTest, HoldsEnoughQuestionsEachWithTwoToFourAnswers) {
    ASSERT_GT(m_tree.count(), 0U);
    EXPECT_EQ(m_tree.text(0), "Root");
    std::set<std::string> seen;
    std::size_t everyday = 0;
    for (std::size_t index = 0; index < m_tree.count(); ++index) {
        SCOPED_TRACE(std::string(m_tree.text(index)));
        EXPECT_EQ(m_tree.level(index) == 0, index == 0);
        EXPECT_LE(m_tree.level(index), 2U);
        EXPECT_FALSE(m_tree.text(index).empty());
        if (m_tree.level(index) != 1) {
            continue;
        }
        EXPECT_TRUE(seen.insert(upper(m_tree.text(index))).second) << "question twice";
        const std::size_t answers = answersAt(m_tree, index).size();
        if (m_tree.text(index) == "--Greetings--" || m_tree.text(index) == "--Whatever--") {
            EXPECT_GE(answers, 3U);
        } else {
            ++everyday;
            EXPECT_GE(answers, 2U);
            EXPECT_LE(answers, 4U);
        }
    }
    EXPECT_GE(everyday, 100U);
}

// A new client is greeted with one of the brain's greetings, and the usual first words of a
// user have an answer at once instead of waiting and being put back.
TEST_F(StarterBrainTest, GreetsAndAnswersTheUsualOpeners) {
    const std::vector<std::string> greetings = answersOf("--Greetings--");
    ASSERT_FALSE(greetings.empty());
    std::set<std::string> drawn;
    for (int round = 0; round < 200; ++round) {
        const std::string greeting = randomgreeting(m_tree, m_random);
        EXPECT_NE(std::find(greetings.begin(), greetings.end(), greeting), greetings.end()) << greeting;
        drawn.insert(greeting);
    }
    EXPECT_EQ(drawn.size(), greetings.size());
    EXPECT_FALSE(getwhateverresponse(m_tree, m_random).empty());

    const char* const openers[] = {
        "Hello", "hi", "HEY", "Good morning", "How are you?", "What is your name?", "Thank you", "Bye"};
    for (const char* opener : openers) {
        SCOPED_TRACE(opener);
        EXPECT_FALSE(getanswerfromlist(m_tree, opener, m_random).empty());
    }
}
