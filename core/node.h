// CNode: the base of every object of the driver's object tree (the driver
// object, which is the root, and each Step). A node holds the tree links,
// its children by repeated capability, the pending command and read-format
// lists of the member call in progress, and its store of simulated values;
// its virtual operations give every node one vocabulary (state and
// configuration queries answered by the root, model checks, reports).
#pragma once

#include <atomic>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/call_context.h"
#include "base/error_reporter.h"
#include "base/messages.h"
#include "core/value_store.h"
#include "io/io_session.h"
#include "mezt48/platform/oleauto.h"
#include "mezt48/platform/unknown.h"

namespace mezt48 {

class CDriver;
class CNode;
class CRepCap;
class CTraceState;
class CCoercionRecords;
class ArgCursor;
struct IIoSession;

// One repeated capability of a node: the class name of its children (also
// the key of the node's child collection), the creator of one child (a new
// object without a reference, or null), and the physical names of the
// children in order.
struct CRepCapInfo {
  const char* className;
  CRepCap* (*creator)();
  std::span<const std::string> (*physicalNames)();
};
// The repeated capabilities of a node.
using RepCapTable = std::span<const CRepCapInfo* const>;

class CNode : public IUnknown, public IInstrErrorPoller, public ICallContextProvider {
 public:
  CNode() = default;
  CNode(const CNode&) = delete;
  CNode& operator=(const CNode&) = delete;
  virtual ~CNode();

  // Called once after the driver object is built (Steps are not set up).
  virtual HRESULT Setup() { return S_OK; }
  // Called once before the object is destroyed: drops the tree links.
  virtual void Teardown();
  // Called on every descendant at the end of a successful initialisation,
  // and on every descendant and then the driver by Close.
  virtual HRESULT OnInitialize() = 0;
  virtual HRESULT OnClose() = 0;
  // The root driver (the driver itself; a Step's driver, null when detached).
  virtual CDriver* GetDriver() = 0;
  virtual CNode* GetRootNode() = 0;

  // The tree links. Links are not counted references: the driver holds its
  // Steps, and a Step that a client holds keeps its driver alive by itself.
  void SetRoot(CNode* root);
  void SetParent(CNode* parent);
  bool IsRoot() const { return root_.load() == this; }
  // The root link (null when detached); the COM members reach the root
  // driver's services through it.
  CNode* GetRoot() const { return root_.load(); }
  CNode* GetParent() const { return parent_.load(); }

  virtual CTraceState* GetTraceContext() = 0;
  virtual IIoSession* GetIoSession() = 0;
  virtual IErrorReporter* GetErrorReporter() = 0;
  virtual const std::string& GetClassName() = 0;
  virtual std::string GetInstrumentModel() = 0;
  virtual std::string GetIoResourceDescriptor() = 0;
  virtual std::string GetInitOption(std::string_view name) = 0;
  virtual std::string GetDriverSetupOption(std::string_view name) = 0;
  virtual bool GetConfigBool(std::string_view name, bool* value) = 0;
  virtual bool GetConfigDouble(std::string_view name, double* value) = 0;
  virtual bool GetConfigLong(std::string_view name, LONG* value) = 0;
  virtual bool GetConfigString(std::string_view name, std::string* value) = 0;
  virtual bool GetConfigValue(std::string_view name, VARIANT* value) = 0;
  virtual std::string LookupVirtualName(std::string_view name) = 0;
  virtual std::string ReverseLookupVirtualName(std::string_view name) = 0;
  virtual std::string TranslateSelector(std::string_view repCapName, std::string_view physicalName) = 0;
  virtual bool IsInitialized() = 0;
  virtual bool IsCache() = 0;
  virtual bool IsInterchangeCheck() = 0;
  virtual bool IsQueryInstrumentStatus() = 0;
  virtual bool IsRangeCheck() = 0;
  virtual bool IsRecordCoercions() = 0;
  virtual bool IsSimulate() = 0;

  // Model checks. All are false on a node that is not initialised.
  // True when the node's model is known; `family` then receives its family.
  bool IsSupportedModel(std::string& family);
  bool IsModelInFamily(std::string_view family);
  // Exact (case-sensitive) comparison with the node's model text.
  bool IsModel(std::string_view model);
  // Table lookup only; does not look at the node's state.
  static bool IsModelInFamilyByName(std::string_view model, std::string_view family);

  virtual RepCapTable GetRepCapTable() = 0;
  virtual CCoercionRecords* GetCoercionRecords() = 0;
  virtual std::string GetPath() { return {}; }

  // Reports through the node's error reporter. Without a reporter (a Step
  // detached from its driver) no error information is set and the message's
  // HRESULT is returned all the same.
  template <class... S>
  HRESULT ReportError(LONG id, const S&... inserts) {
    return ReportErrorWithDetail(id, std::string_view(), inserts...);
  }
  template <class... S>
  HRESULT ReportErrorWithDetail(LONG id, std::string_view detail, const S&... inserts) {
    if (IErrorReporter* r = GetErrorReporter()) return r->ReportWithDetail(id, detail, inserts...);
    return HresultOfMessage(id);
  }
  // Message 8 for a value: whole numbers (BYTE taken unsigned, short
  // sign-extended) with "%d", reals with "%.15g", texts as they are.
  HRESULT ReportInvalidValue(std::string_view method, std::string_view parameter, LONG value);
  HRESULT ReportInvalidValue(std::string_view method, std::string_view parameter, double value);
  HRESULT ReportInvalidValue(std::string_view method, std::string_view parameter, std::string_view value);
  HRESULT ReportInvalidValue(std::string_view method, std::string_view parameter, BSTR value);

  // Send and query operations and the session forwarders.
#include "core/node_io_members.h"

  // Pending lists: the member entry frame pushes the formatted command (and
  // a reading member's reply format) before it calls the hook and pops them
  // afterwards. An empty list reads as the empty string.
  void PushPendingCommand(std::string command) { pendingCommands_.push_back(std::move(command)); }
  void PopPendingCommand() {
    if (!pendingCommands_.empty()) pendingCommands_.pop_back();
  }
  const std::string& PendingCommand() const;
  void PushPendingReadFormat(std::string format) { pendingReadFormats_.push_back(std::move(format)); }
  void PopPendingReadFormat() {
    if (!pendingReadFormats_.empty()) pendingReadFormats_.pop_back();
  }
  const std::string& PendingReadFormat() const;

  // The exchanges of the default hooks over the node's instrument session
  // (a Step's is its driver's): the pending command sent as one message with
  // END; the same, then the reply read with the pending read format into
  // `args`. The command goes out as it stands and is never read as a format
  // (a "%" that an argument brought into it is text); a list in the reply
  // is read whole (ListEnd::kWithTheMessage). Without a session
  // (never opened, closed, or simulating) they fail with message 12 and send
  // nothing.
  HRESULT SendPendingCommand();
  HRESULT QueryPendingCommandV(LONG timeout, ArgCursor& args);
  // The query without the status poll: what an earlier exchange left unread
  // is dropped, the pending command (or `command`, which a custom hook made)
  // sent with END, the reply read with the pending read format and what the
  // format left of it dropped.
  HRESULT QueryPendingCommandNoPollV(LONG timeout, ArgCursor& args) {
    return QueryCommandNoPollV(PendingCommand(), timeout, args);
  }
  HRESULT QueryCommandNoPollV(const std::string& command, LONG timeout, ArgCursor& args);

  // The node's store of simulated values.
  CValueStore& Store() { return store_; }
  template <class T>
  HRESULT GetCacheEntry(std::string_view key, CCacheEntry<T>** entry) {
    return store_.GetEntry(key, entry);
  }
  // Invalidates the node's entries and those of all its descendants (the
  // tree walk behind the inherent InvalidateAllAttributes, which the driver
  // class's COM member of that name would hide).
  void InvalidateAllNodeAttributes();

  // The children of one repeated capability, in index order (empty when the
  // node has none of that name).
  std::span<CNode* const> Children(std::string_view className) const;

  // Tree operations.
  // Attaches `node` (root and parent links), notifies it, and builds its
  // children from its repeated-capability table.
  static HRESULT InitializeNodeTree(CNode* node, CNode* root, CNode* parent);
  // Builds the children of one repeated capability and enters them in the
  // node's collection under the capability's class name.
  static HRESULT CreateChildInstances(CNode* node, const CRepCapInfo& info);
  // OnInitialize on every descendant, parents before children.
  static HRESULT ForEachDescendantPre(CNode* node);
  // OnClose on every descendant, children before parents.
  static HRESULT ForEachDescendantPost(CNode* node);
  // Detaches and releases every child (depth first), then clears the node's
  // own links. A child that a client still holds survives, detached.
  static HRESULT ReleaseChildren(CNode* node);

 protected:
  // Runs after SetRoot or SetParent changed a link.
  virtual void OnLinksChanged() {}

 private:
  std::atomic<CNode*> root_{nullptr};
  std::atomic<CNode*> parent_{nullptr};
  std::map<std::string, std::vector<CNode*>, std::less<>> children_;
  std::vector<std::string> pendingCommands_;     // back() is the head
  std::vector<std::string> pendingReadFormats_;  // back() is the head
  CValueStore store_;
};

}  // namespace mezt48
