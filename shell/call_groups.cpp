// The groups of calls the view keeps from one paint to the next.
#include "shell/call_groups.h"

#include <algorithm>
#include <cstring>

namespace qel {
namespace {

bool SameKey(const CallGroup& g, const void* key, int32_t keyBytes, const GroupState& state) {
  return g.key.size() == static_cast<size_t>(keyBytes) &&
         std::memcmp(g.key.data(), key, g.key.size()) == 0 && g.state == state;
}

}  // namespace

void CallGroups::BeginPaint() {
  for (auto& g : groups_) ++g->unusedPaints;
  open_.reset();
}

void CallGroups::EndPaint() {
  std::erase_if(groups_, [](const std::unique_ptr<CallGroup>& g) {
    return g->unusedPaints >= kKeptGroupPaints;
  });
  open_.reset();
}

CallGroup* CallGroups::Find(const void* key, int32_t keyBytes, const GroupState& state) {
  for (auto& g : groups_) {
    if (SameKey(*g, key, keyBytes, state)) {
      g->unusedPaints = 0;
      return g.get();
    }
  }
  return nullptr;
}

CallGroup* CallGroups::Open(const void* key, int32_t keyBytes, const GroupState& state) {
  open_ = std::make_unique<CallGroup>();
  const auto* bytes = static_cast<const uint8_t*>(key);
  open_->key.assign(bytes, bytes + std::max(keyBytes, 0));
  open_->state = state;
  openKeepable_ = true;
  return open_.get();
}

void CallGroups::Close(const void* result, int32_t resultBytes) {
  if (!open_) return;
  std::unique_ptr<CallGroup> group = std::move(open_);
  if (!openKeepable_) return;
  if (resultBytes > 0 && result != nullptr) {
    const auto* bytes = static_cast<const uint8_t*>(result);
    group->result.assign(bytes, bytes + resultBytes);
  }
  group->unusedPaints = 0;
  std::erase_if(groups_, [&](const std::unique_ptr<CallGroup>& g) {
    return SameKey(*g, group->key.data(), static_cast<int32_t>(group->key.size()), group->state);
  });
  if (groups_.size() >= kMaxKeptGroups) groups_.erase(groups_.begin());
  groups_.push_back(std::move(group));
}

}  // namespace qel
