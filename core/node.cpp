/*
 * Implements the object tree that driver nodes form: linking, building, walking and taking it
 * apart. Building recurses between InitializeNodeTree, which links a node and reads its capability
 * table, and CreateChildInstances, which makes each child and initialises it in turn. Taking apart
 * recurses the same way between ReleaseChildren and DropChildren. Each child collection owns one
 * reference per child, while root and parent links own none, so links must be cleared when a child
 * leaves the tree. Model checks and reports rest on virtual calls that derived nodes answer.
 */
#include "core/node.h"

#include "base/model_table.h"
#include "core/rep_cap.h"

namespace mezt48 {
namespace {
// Gives the pending getters something to refer to when their list is empty, since they return a
// reference and a temporary would dangle.
const std::string kEmpty;
}  // namespace

CNode::~CNode() = default;

// Must run before destruction begins: OnLinksChanged is virtual, and a call from ~CNode would no
// longer reach a derived override.
void CNode::Teardown() {
  SetRoot(nullptr);
  SetParent(nullptr);
}

void CNode::SetRoot(CNode* root) {
  // The exchange yields the old link, so setting the same root twice notifies once.
  if (root_.exchange(root) != root) OnLinksChanged();
}

void CNode::SetParent(CNode* parent) {
  if (parent_.exchange(parent) != parent) OnLinksChanged();
}

// ---------------------------------------------------------------------------
// Model checks

bool CNode::IsSupportedModel(std::string& family) {
  if (!IsInitialized()) return false;
  const std::string* f = GetModelFamilies().FamilyOf(GetInstrumentModel());
  // An unknown model leaves the caller's `family` untouched.
  if (!f) return false;
  family = *f;
  return true;
}

bool CNode::IsModelInFamily(std::string_view family) {
  if (!IsInitialized()) return false;
  return IsModelInFamilyByName(GetInstrumentModel(), family);
}

bool CNode::IsModel(std::string_view model) { return IsInitialized() && GetInstrumentModel() == model; }

bool CNode::IsModelInFamilyByName(std::string_view model, std::string_view family) {
  return GetModelFamilies().IsModelInFamilyByName(model, family);
}

// ---------------------------------------------------------------------------
// Reports

HRESULT CNode::ReportInvalidValue(std::string_view method, std::string_view parameter, LONG value) {
  if (IErrorReporter* r = GetErrorReporter()) return r->InvalidValue(method, parameter, value, "%d");
  return HresultOfMessage(msg::InvalidValue);
}

HRESULT CNode::ReportInvalidValue(std::string_view method, std::string_view parameter, double value) {
  if (IErrorReporter* r = GetErrorReporter()) return r->InvalidValue(method, parameter, value, "%.15g");
  return HresultOfMessage(msg::InvalidValue);
}

HRESULT CNode::ReportInvalidValue(std::string_view method, std::string_view parameter, std::string_view value) {
  if (IErrorReporter* r = GetErrorReporter()) return r->InvalidValue(method, parameter, value);
  return HresultOfMessage(msg::InvalidValue);
}

HRESULT CNode::ReportInvalidValue(std::string_view method, std::string_view parameter, BSTR value) {
  if (IErrorReporter* r = GetErrorReporter()) return r->InvalidValue(method, parameter, value);
  return HresultOfMessage(msg::InvalidValue);
}

// ---------------------------------------------------------------------------
// Pending lists, store, children

const std::string& CNode::PendingCommand() const {
  return pendingCommands_.empty() ? kEmpty : pendingCommands_.back();
}

const std::string& CNode::PendingReadFormat() const {
  return pendingReadFormats_.empty() ? kEmpty : pendingReadFormats_.back();
}

void CNode::InvalidateAllNodeAttributes() {
  store_.InvalidateAll();
  for (auto& [name, children] : children_)
    for (CNode* child : children) child->InvalidateAllNodeAttributes();
}

// The span views the stored vector, so it must not be used after that collection is rebuilt or
// released.
std::span<CNode* const> CNode::Children(std::string_view className) const {
  auto it = children_.find(className);
  if (it == children_.end()) return {};
  return it->second;
}

// ---------------------------------------------------------------------------
// Tree operations

HRESULT CNode::InitializeNodeTree(CNode* node, CNode* root, CNode* parent) {
  // Links come before children, because CreateChildInstances hands node->GetRoot() down to each
  // child it makes.
  node->SetRoot(root);
  node->SetParent(parent);
  HRESULT hr = S_OK;
  for (const CRepCapInfo* info : node->GetRepCapTable()) {
    // A null entry ends the table early.
    if (!info) break;
    hr = CreateChildInstances(node, *info);
    if (FAILED(hr)) break;
  }
  return hr;
}

namespace {

// Detaches and drops the children in `children` (the collection's
// references).
void DropChildren(std::vector<CNode*>& children) {
  for (CNode* child : children) {
    // Detach before Release: the collection's reference may be the last one, and the child could
    // not be touched after it.
    CNode::ReleaseChildren(child);
    child->Release();
  }
  children.clear();
}

}  // namespace

HRESULT CNode::CreateChildInstances(CNode* node, const CRepCapInfo& info) {
  std::vector<CNode*> made;
  HRESULT hr = S_OK;
  try {
    std::vector<std::string> names;
    for (const std::string& name : info.physicalNames()) {
      // The first empty name ends the list: "A", "B", "", "C" gives two children, with indexes 0
      // and 1.
      if (name.empty()) break;
      names.push_back(name);
    }
    // With room reserved, the push_back after AddRef cannot throw and lose the new reference.
    made.reserve(names.size());

    for (std::size_t i = 0; i < names.size() && SUCCEEDED(hr); ++i) {
      CRepCap* child = info.creator();
      if (!child) {
        hr = E_OUTOFMEMORY;
        break;
      }
      child->AddRef();
      made.push_back(child);
      child->SetPhysicalName(names[i]);
      child->SetIndex(static_cast<LONG>(i));
      hr = InitializeNodeTree(child, node->GetRoot(), node);
    }
    if (SUCCEEDED(hr)) {
      // The old children are replaced only once all new ones are ready, so a failure before this
      // leaves them in place. The new list is entered before the old children are dropped, so code
      // run by their release already finds it.
      auto& slot = node->children_[info.className];
      std::vector<CNode*> previous;
      previous.swap(slot);
      slot.swap(made);
      DropChildren(previous);
      return hr;
    }
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  // Reached only on failure: drops the children made so far, including one whose own subtree
  // failed partway.
  DropChildren(made);
  return hr;
}

// `node` itself is not called, only its descendants. The first failure ends the walk, and nodes
// already initialised stay so.
HRESULT CNode::ForEachDescendantPre(CNode* node) {
  for (auto& [name, children] : node->children_) {
    for (CNode* child : children) {
      HRESULT hr = child->OnInitialize();
      if (FAILED(hr)) return hr;
      hr = ForEachDescendantPre(child);
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

HRESULT CNode::ForEachDescendantPost(CNode* node) {
  for (auto& [name, children] : node->children_) {
    for (CNode* child : children) {
      // Recursing first closes a child's whole subtree while the child itself is still open.
      HRESULT hr = ForEachDescendantPost(child);
      if (FAILED(hr)) return hr;
      hr = child->OnClose();
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

HRESULT CNode::ReleaseChildren(CNode* node) {
  // Take the collections out first: releasing a child may run code that
  // looks at this node again.
  std::map<std::string, std::vector<CNode*>, std::less<>> children;
  children.swap(node->children_);
  for (auto& [name, list] : children) DropChildren(list);
  node->SetRoot(nullptr);
  node->SetParent(nullptr);
  return S_OK;
}

}  // namespace mezt48
