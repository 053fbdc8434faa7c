#include "treesnapshot.h"

TreeSnapshot::TreeSnapshot(const DialogTree& tree)
    : m_keys(tree.m_keys),
      m_ids(tree.m_ids),
      m_offsets(tree.m_offsets),
      m_arena(tree.m_arena),
      m_idBase(tree.m_idBase),
      m_version(tree.m_version) {}
