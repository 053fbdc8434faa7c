#include "forgetting.h"

#include <algorithm>

#include "asciicase.h"
#include "recordfields.h"

namespace forgetting {

namespace {

// The teachers' bytes: per taught line of the file, its line number (from 0), the nickname,
// the address and the time in seconds since 1970.
void putTeacher(std::string& out, std::size_t line, const Teachers::Teacher& teacher) {
    recordfields::putNumber(out, line);
    recordfields::putText(out, teacher.nickname);
    recordfields::putText(out, teacher.address);
    recordfields::putNumber(out, recordfields::secondsOf(teacher.time));
}

// Writes one line of the tree file: the level as tabs, the text and CR LF.
void putLine(std::string& out, std::uint32_t level, std::string_view text) {
    out.append(level, '\t');
    out += text;
    out += "\r\n";
}

// The first question with exactly this text under the top-level node.
std::optional<NodeId> questionUnder(const DialogTree& tree, NodeId top, std::string_view text) {
    std::optional<NodeId> found;
    const QuestionIndex& questions = tree.questions();
    questions.forEachCandidate(QuestionIndex::foldedHash(text), [&](NodeId question) {
        if (questions.rootOf(question) == top && *tree.textOf(question) == text) {
            found = question;
        }
        return !found;
    });
    return found;
}

std::optional<std::size_t> topLevelWithText(const DialogTree& tree, std::string_view text) {
    for (std::size_t index = 0; index < tree.count();) {
        if (tree.text(index) == text) {
            return index;
        }
        const std::optional<NodeId> next = tree.questions().rootAfter(tree.id(index));
        if (!next) {
            break;
        }
        index = *tree.indexOf(*next);
    }
    return std::nullopt;
}

}  // namespace

Plan plan(const DialogTree& tree, const Teachers& teachers, std::string_view nickname,
          std::optional<Teachers::Time> since, bool withFile) {
    Plan result;
    result.version = tree.version();
    const std::vector<Teachers::Entry>& entries = teachers.entries();
    if (entries.empty() || tree.count() == 0) {
        return result;
    }
    // Which node ids the nickname taught, as a bit per id over the taught ids' range.
    const std::vector<bool> who = teachers.whoMatching(nickname);
    const NodeId first = entries.front().node;
    std::vector<bool> taught(static_cast<std::size_t>(entries.back().node - first) + 1);
    bool any = false;
    for (const Teachers::Entry& entry : entries) {
        if (who[entry.who] && (!since || recordfields::timeOf(entry.time) >= *since)) {
            taught[entry.node - first] = true;
            any = true;
        }
    }
    if (!any) {
        return result;
    }

    // One walk in pre-order: a taught node below the top level starts a removed subtree, which
    // runs while the levels are deeper than its own. The file gets each subtree under its
    // top-level node and question, each of those written once for the subtrees that follow.
    std::optional<std::uint32_t> removing;
    std::size_t position = 0;
    std::size_t lines = 0;
    std::size_t topAt = 0;
    std::size_t questionAt = 0;
    std::optional<std::size_t> writtenTop;
    std::optional<std::size_t> writtenQuestion;
    tree.forEachNode([&](NodeId id, std::uint32_t level) {
        const std::size_t here = position++;
        if (removing && level > *removing) {
            ++result.nodes;
        } else {
            removing.reset();
            if (level == 0) {
                topAt = here;
            } else if (level == 1) {
                questionAt = here;
            }
            if (level == 0 || id < first || id - first >= taught.size() || !taught[id - first]) {
                return;
            }
            removing = level;
            result.roots.push_back(id);
            ++result.nodes;
            if (withFile && writtenTop != topAt) {
                putLine(result.treeBytes, 0, tree.text(topAt));
                ++lines;
                writtenTop = topAt;
                writtenQuestion.reset();
            }
            if (withFile && level > 1 && writtenQuestion != questionAt) {
                putLine(result.treeBytes, 1, tree.text(questionAt));
                ++lines;
                writtenQuestion = questionAt;
            }
        }
        if (withFile) {
            if (level == 1) {
                writtenQuestion = here;
            }
            putLine(result.treeBytes, level, tree.text(here));
            if (const std::optional<Teachers::Teacher> teacher = teachers.teacherOf(id)) {
                putTeacher(result.teacherBytes, lines, *teacher);
            }
            ++lines;
        }
    });
    return result;
}

void remove(DialogTree& tree, const Plan& plan) {
    // Last first, so no removal moves a subtree still to be removed.
    for (auto root = plan.roots.rbegin(); root != plan.roots.rend(); ++root) {
        if (const std::optional<std::size_t> index = tree.indexOf(*root)) {
            tree.remove(*index);
        }
    }
}

std::size_t restore(DialogTree& tree, Teachers& teachers, const DialogTree& file,
                    std::string_view teacherBytes) {
    // The teachers by line of the file.
    std::vector<std::optional<Teachers::Teacher>> teacherOfLine(file.count());
    RecordReader records(teacherBytes);
    while (!records.atEnd()) {
        const std::optional<std::uint64_t> line = records.number();
        const std::optional<std::string_view> nickname = records.text();
        const std::optional<std::string_view> address = records.text();
        const std::optional<std::uint64_t> time = records.number();
        if (!line || !nickname || !address || !time) {
            break;
        }
        if (*line < teacherOfLine.size()) {
            teacherOfLine[*line] =
                Teachers::Teacher{std::string(*nickname), std::string(*address), recordfields::timeOf(*time)};
        }
    }

    std::size_t restored = 0;
    // The node each level of the file's current line stands under: top-level node, question, ...
    std::vector<NodeId> parents;
    for (std::size_t line = 0; line < file.count(); ++line) {
        const std::uint32_t level = file.level(line);
        const std::string_view text = file.text(line);
        parents.resize(level);
        std::optional<NodeId> existing;
        if (level == 0) {
            if (const std::optional<std::size_t> top = topLevelWithText(tree, text)) {
                existing = tree.id(*top);
            }
        } else if (level == 1) {
            existing = questionUnder(tree, parents[0], text);
        }
        if (existing) {
            parents.push_back(*existing);
            continue;
        }
        const std::size_t added = level == 0 ? tree.appendChild(std::nullopt, std::string(text))
                                             : tree.appendChildOf(parents.back(), std::string(text));
        if (level > 0) {
            ++restored;
        }
        if (const std::optional<Teachers::Teacher>& teacher = teacherOfLine[line]) {
            teachers.taught(tree, added, teacher->nickname, teacher->address, teacher->time);
        }
        parents.push_back(tree.id(added));
    }
    return restored;
}

}  // namespace forgetting
