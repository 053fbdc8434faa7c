#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

using NodeId = std::uint32_t;

// The answer ids of one question, in order. Most questions have no more than two answers, so up
// to two ids are kept in place and only longer lists take memory of their own: a question costs
// no allocation and sixteen bytes here, against forty-eight for a vector with its heap block.
class AnswerList {
public:
    AnswerList() = default;
    AnswerList(const AnswerList& other) { assign(other); }
    AnswerList(AnswerList&& other) noexcept { take(other); }
    AnswerList& operator=(const AnswerList& other) {
        if (this != &other) {
            release();
            assign(other);
        }
        return *this;
    }
    AnswerList& operator=(AnswerList&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~AnswerList() { release(); }

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const NodeId* data() const { return onHeap() ? m_heap : m_inline; }
    std::span<const NodeId> ids() const { return {data(), m_size}; }
    NodeId back() const { return data()[m_size - 1]; }

    void push_back(NodeId id) {
        if (m_size == m_capacity) {
            grow(m_capacity * 2);
        }
        mutableData()[m_size++] = id;
    }
    // Removes the id at that position, keeping the order of the rest.
    void eraseAt(std::size_t at) {
        NodeId* const ids = mutableData();
        std::memmove(ids + at, ids + at + 1, (m_size - at - 1) * sizeof(NodeId));
        --m_size;
    }

private:
    static constexpr std::uint32_t InPlace = 2;

    bool onHeap() const { return m_capacity > InPlace; }
    NodeId* mutableData() { return onHeap() ? m_heap : m_inline; }
    void grow(std::uint32_t capacity) {
        auto* const ids = new NodeId[capacity];
        std::memcpy(ids, data(), m_size * sizeof(NodeId));
        release();
        m_heap = ids;
        m_capacity = capacity;
    }
    void release() {
        if (onHeap()) {
            delete[] m_heap;
            m_capacity = InPlace;
        }
    }
    void assign(const AnswerList& other) {
        m_size = 0;
        if (other.m_size > InPlace) {
            grow(other.m_size);
        }
        std::memcpy(mutableData(), other.data(), other.m_size * sizeof(NodeId));
        m_size = other.m_size;
    }
    void take(AnswerList& other) {
        m_size = other.m_size;
        m_capacity = other.m_capacity;
        if (other.onHeap()) {
            m_heap = other.m_heap;
        } else {
            std::memcpy(m_inline, other.m_inline, sizeof(m_inline));
        }
        other.m_size = 0;
        other.m_capacity = InPlace;
    }

    std::uint32_t m_size = 0;
    std::uint32_t m_capacity = InPlace;
    union {
        NodeId m_inline[InPlace] = {};
        NodeId* m_heap;
    };
};
