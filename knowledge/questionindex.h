#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "answerlist.h"
#include "orderedkeys.h"

using NodeId = std::uint32_t;

// The questions (level-1 nodes) of a DialogTree with their answers, found by text without a scan.
//
// Nothing here depends on flat indexes, which shift with every insertion: pre-order among the
// questions follows from ids alone. Siblings are only ever appended, and ids only ever grow, so
// among siblings id order is pre-order; top-level nodes are siblings too. A question's place in
// pre-order is therefore the pair (its top-level node's id, its own id), kept as one 64-bit key.
//
// The tree keeps it in step through the notify calls; queries read it through the rest.
class QuestionIndex {
public:
    // A hash of the text upper-cased in ASCII, so case variants share it.
    static std::uint64_t foldedHash(std::string_view text);

    // Calls visit(question) for every question whose text has this folded hash, in pre-order,
    // until visit returns false. Texts with another folded form may share a hash; the caller
    // compares the texts.
    template <typename Visit>
    void forEachCandidate(std::uint64_t hash, Visit visit) const {
        for (std::uint32_t slot = headFor(hash); slot != None; slot = m_records[slot].next) {
            if (!visit(m_records[slot].id)) {
                return;
            }
        }
    }

    // The top-level node a question lies under, and the question an answer lies under.
    NodeId rootOf(NodeId question) const { return m_records[slotOf(question)].root; }
    NodeId questionOf(NodeId answer) const { return m_records[slotOf(answer)].id; }
    // The answers (children) of a question, in order.
    std::span<const NodeId> answers(NodeId question) const {
        return m_records[slotOf(question)].answers.ids();
    }
    // How many of the answers a draw covers: the run of answers that follows the question in
    // pre-order ends after the first answer that has nodes below it.
    std::size_t answerRun(NodeId question) const;
    // True when some answer of the question has nodes below it.
    bool hasDeepAnswers(NodeId question) const { return m_records[slotOf(question)].deepAnswers > 0; }

    std::size_t questionCount() const { return m_order.size(); }
    // The question at that position among all questions in pre-order.
    NodeId questionAt(std::size_t rank) const { return static_cast<NodeId>(m_order.at(rank)); }
    // The last question in pre-order that has no answers.
    std::optional<NodeId> lastUnanswered() const;
    // The questions without answers: how many, and the one at that position among them in pre-order.
    std::size_t unansweredCount() const { return m_unanswered.size(); }
    NodeId unansweredAt(std::size_t rank) const { return static_cast<NodeId>(m_unanswered.at(rank)); }

    // Keeping in step with the tree. A node at level `level` was appended as the last child of
    // `parent` (level 0 has none); its text is given for questions.
    void nodeAdded(NodeId id, std::uint32_t level, NodeId parent, std::string_view text);
    // A question's text changed.
    void questionTextChanged(NodeId question, std::string_view text);
    // A question and all its answers left the tree.
    void questionRemoved(NodeId question);
    // An answer and everything below it left the tree.
    void answerRemoved(NodeId answer);
    // A node at level 3 below this answer left the tree.
    void answerLostChild(NodeId answer);
    // A top-level node left the tree (its questions were reported first).
    void rootRemoved(NodeId root);
    // The parent of a node appended at the very end of the pre-order at this level (1 to 3):
    // the last top-level node, question or answer in pre-order.
    NodeId lastAt(std::uint32_t level) const;
    // The next top-level node after this one in pre-order, if any.
    std::optional<NodeId> rootAfter(NodeId root) const;
    // Every node left; ids from idBase on are the only ones to come.
    void clear(NodeId idBase);

    // Reading a file: right after clear(), the nodes come in pre-order through nodeLoaded,
    // which only records them; finishLoading() then sorts and links them once, instead of once
    // per node. Nothing else may be called in between.
    void nodeLoaded(NodeId id, std::uint32_t level, NodeId parent, std::string_view text);
    void finishLoading();
    // Makes room for that many more node ids, so a loader that counted its lines allocates once.
    void reserveIds(std::size_t ids);

private:
    static constexpr std::uint32_t None = UINT32_MAX;

    struct Record {
        AnswerList answers;
        std::uint64_t hash = 0;
        NodeId id = 0;
        NodeId root = 0;
        // The next question with the same hash, later in pre-order.
        std::uint32_t next = None;
        // How many of the answers have nodes below them (only a file brings such nodes).
        std::uint32_t deepAnswers = 0;
    };

    static std::uint64_t orderKey(const Record& record) {
        return (std::uint64_t{record.root} << 32) | record.id;
    }
    std::uint32_t& slotEntry(NodeId id);
    std::uint32_t slotOf(NodeId id) const { return m_slots[id - m_idBase]; }
    std::uint32_t headFor(std::uint64_t hash) const;
    // The table position that holds the chain for hash, or the empty position where it would go.
    std::size_t tablePosition(std::uint64_t hash) const;
    void linkByText(std::uint32_t slot);
    void unlinkByText(std::uint32_t slot);
    void growTable();

    void addQuestion(NodeId id, NodeId root, std::string_view text);
    void addAnswer(NodeId id, NodeId question);

    std::vector<Record> m_records;
    std::vector<std::uint32_t> m_freeRecords;
    // Per node id from m_idBase on: the record of a question, or of an answer's question.
    std::vector<std::uint32_t> m_slots;
    NodeId m_idBase = 0;
    // Open addressing on the hash: each entry is the first record of a chain, or None.
    std::vector<std::uint32_t> m_table;
    std::size_t m_chains = 0;
    // All questions, and those without answers, by pre-order key.
    OrderedKeys m_order;
    OrderedKeys m_unanswered;
    // The top-level nodes, in pre-order (ids only grow, so a push keeps them sorted).
    std::vector<NodeId> m_roots;
    // Child counts of the answers that have children.
    std::unordered_map<NodeId, std::uint32_t> m_answerChildren;
};
