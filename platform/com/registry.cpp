// The registry: hives kept in text files, the merged HKEY_CLASSES_ROOT view
// and the Reg* functions.
#include "mezt48/platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <unordered_set>

#include "hive.h"
#include "platform/fork_safe.h"
#include "platform/regular_file.h"
#include "runtime.h"

using mezt48::com::RegNode;
using mezt48::com::RegValue;

// What an enumeration through a handle lists, kept between its calls (and
// built anew when the registry changes), so that listing n items one call
// at a time takes time linear in n.
template <class Item>
struct Enumeration {
  std::vector<Item> items;
  std::uint64_t generation = 0;  // of the registry when built
};

// An open key: the view it belongs to and its path there. For the classes
// view the path is below Software\Classes of both hives.
struct HKEY__ {
  int root;
  std::vector<std::string> path;
  REGSAM sam;
  // The subkey names and the values of the merged view, pointing into the
  // hives as they were at `generation`.
  Enumeration<const std::string*> subkeys;
  Enumeration<const RegValue*> values;
};

namespace {

enum Root { kClasses = 0, kUser = 1, kMachine = 2 };
enum HiveIndex { kUserHive = 0, kMachineHive = 1 };

constexpr const char* kHiveNames[2] = {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};
const std::vector<std::string> kClassesPath = {"Software", "Classes"};

LONG Code(std::uint32_t e) { return static_cast<LONG>(e); }

LONG Fail(std::uint32_t code, std::string text) {
  mezt48::com::SetError(std::move(text));
  return Code(code);
}

// A failure whose text takes no memory (a string literal).
LONG FailLiteral(std::uint32_t code, const char* text) noexcept {
  mezt48::com::SetErrorLiteral(text);
  return Code(code);
}

// ERROR_OUTOFMEMORY with its text, which takes no memory.
LONG OutOfMemoryFailure() noexcept { return FailLiteral(ERROR_OUTOFMEMORY, "not enough memory for the registry call"); }

std::string JoinPath(const std::vector<std::string>& path) {
  std::string out;
  for (const std::string& p : path) {
    if (!out.empty()) out += '\\';
    out += p;
  }
  return out;
}

struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  long long mtimeSec = 0;
  long mtimeNsec = 0;
  long long ctimeSec = 0;
  long ctimeNsec = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const struct stat& st) {
  FileStamp s;
  s.exists = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtimeSec = st.st_mtim.tv_sec;
  s.mtimeNsec = st.st_mtim.tv_nsec;
  s.ctimeSec = st.st_ctim.tv_sec;
  s.ctimeNsec = st.st_ctim.tv_nsec;
  return s;
}

struct Hive {
  RegNode root;
  bool loaded = false;
  bool dirty = false;
  FileStamp stamp;
  std::string damage;  // set while the file is damaged or holds too much
  LONG damageCode = ERROR_BADDB;
};

// The bound on keys and values as a refusal states it: "it holds more than
// " and this.
std::string MaxHiveEntriesText() {
  return std::to_string(mezt48::com::kMaxHiveEntries) + " keys and values, the most a registry file read here may hold";
}

bool MakeDirectories(const std::string& dir) {
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    partial = dir.substr(0, pos);
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st{};
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string CurrentDirectorySetting() {
  const char* env = std::getenv("MEZT48_REGISTRY_DIR");
  if (env && *env) return env;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/mezt48/registry";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.local/share/mezt48/registry";
  return {};
}

class Registry {
 public:
  // Made in storage of its own, which takes no memory (making a Registry
  // allocates nothing), and lives to the end of the process.
  static Registry& Instance() noexcept {
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry* r = [] {
      auto* made = new (storage) Registry;
      mezt48::HoldAcrossFork<AcrossFork>();
      return made;
    }();
    return *r;
  }

  // Held across fork() (platform/fork_safe.h): a child's call on the copy of
  // a session reads the registry for its error's source.
  std::recursive_mutex mu;
  static void AcrossFork(mezt48::ForkStep step) noexcept { mezt48::TakeForkStep(Instance().mu, step); }
  std::uint64_t generation = 1;

  // --- Directory, file lock and batches -------------------------------------

  // Follows a change of the folder setting (not inside a batch).
  LONG SyncDirectory() {
    if (batchDepth_ > 0) return ERROR_SUCCESS;
    std::string dir = CurrentDirectorySetting();
    if (dir.empty())
      return Fail(ERROR_PATH_NOT_FOUND,
                  "no registry folder: set MEZT48_REGISTRY_DIR, XDG_DATA_HOME or HOME");
    if (dir != dir_) {
      dir_ = dir;
      DropHives();
    }
    return ERROR_SUCCESS;
  }

  const std::string& Directory() const { return dir_; }

  LONG LockFiles() {
    if (!MakeDirectories(dir_))
      return Fail(ERROR_CANTWRITE, "cannot create the registry folder " + dir_ + ": " + std::strerror(errno));
    std::string path = dir_ + "/.lock";
    mezt48::RegularFile lock;
    if (!lock.Open(path, O_RDWR | O_CREAT, 0644)) return Fail(ERROR_CANTWRITE, "cannot open " + path + ": " + lock.Why());
    int fd = lock.Release();
    while (flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        int e = errno;
        close(fd);
        return Fail(ERROR_CANTWRITE, "cannot lock " + path + ": " + std::strerror(e));
      }
    }
    lockFd_ = fd;
    // Under the lock every hive is read again before it is changed: file
    // stamps can repeat (coarse clocks, reused inodes), and a change based
    // on a stale copy would undo another process's change.
    for (Hive& h : hives_)
      if (!h.dirty) h.loaded = false;
    return ERROR_SUCCESS;
  }

  void UnlockFiles() {
    if (lockFd_ >= 0) {
      close(lockFd_);  // releases the lock
      lockFd_ = -1;
    }
  }

  // Writes the hives changed since the lock was taken. What the writes
  // need of memory is taken first, for every hive: memory running out then
  // writes no file. A hive that cannot be written is reloaded from its
  // file by the next call, so that this process does not go on seeing
  // changes that were never stored.
  LONG SaveChanged() {
    HiveWrite writes[2];
    for (int i = 0; i < 2; ++i)
      if (hives_[i].dirty) writes[i] = PrepareWrite(i);
    LONG result = ERROR_SUCCESS;
    for (int i = 0; i < 2; ++i) {
      Hive& h = hives_[i];
      if (!h.dirty) continue;
      h.dirty = false;
      LONG rc = Save(i, writes[i]);
      if (rc != ERROR_SUCCESS) {
        h = Hive{};
        Dropped();
        if (result == ERROR_SUCCESS) result = rc;
      }
    }
    return result;
  }

  LONG BeginBatch() {
    mu.lock();
    if (batchDepth_ == 0) {
      LONG rc;
      try {
        rc = SyncDirectory();
        if (rc == ERROR_SUCCESS) rc = LockFiles();
      } catch (const std::bad_alloc&) {
        rc = OutOfMemory();
      }
      if (rc != ERROR_SUCCESS) {
        mu.unlock();
        return rc;
      }
    }
    ++batchDepth_;
    return ERROR_SUCCESS;
  }

  // Ends a level of the batch; the outermost end writes the changes, or,
  // when the batch was abandoned (`abandon` at any level), drops them.
  LONG EndBatch(bool abandon) noexcept {
    std::unique_lock<std::recursive_mutex> hold(mu);
    if (batchDepth_ == 0) return FailLiteral(ERROR_INVALID_PARAMETER, "registry batch ended without a begin");
    abandoned_ = abandoned_ || abandon;
    LONG rc = ERROR_SUCCESS;
    if (--batchDepth_ == 0) {
      if (abandoned_) {
        DropHives();
      } else {
        try {
          rc = SaveChanged();
        } catch (const std::bad_alloc&) {
          rc = OutOfMemory();
        }
      }
      abandoned_ = false;
      UnlockFiles();
    }
    mu.unlock();  // the lock taken by BeginBatch
    return rc;
  }

  bool InBatch() const { return batchDepth_ > 0; }

  // --- Hives ------------------------------------------------------------------

  std::string FilePath(int hive) const { return dir_ + "/" + kHiveNames[hive] + ".reg"; }

  // The hive, reloaded when its file changed; null with the error code in
  // `rc` when the file cannot be read or is damaged.
  Hive* Use(int hive, LONG* rc) {
    Hive& h = hives_[hive];
    *rc = Refresh(hive);
    if (*rc != ERROR_SUCCESS) return nullptr;
    if (!h.damage.empty()) {
      *rc = Fail(h.damageCode, h.damage);
      return nullptr;
    }
    return &h;
  }

  void Changed(int hive) {
    hives_[hive].dirty = true;
    ++generation;
  }

  // Memory ran out part way through a call. A call changes a hive only
  // once nothing it still has to do can run out of memory, or takes its
  // change back (CreatedKeys), so a batch's changed hives stay as the
  // batch's calls before left them; every other hive is dropped, to be
  // read again when next used, and outside a batch the folder's lock is
  // given up (the call that took it never gets to).
  LONG OutOfMemory() noexcept {
    for (Hive& h : hives_)
      if (batchDepth_ == 0 || !h.dirty) h = Hive{};
    Dropped();
    if (batchDepth_ == 0) UnlockFiles();
    return OutOfMemoryFailure();
  }

  // Takes a key that a call made back (the call failed after making it).
  void TakeBack(int hive, RegNode* parent, std::map<std::string, std::unique_ptr<RegNode>>::iterator key,
                bool wasDirty) noexcept {
    parent->subkeys.erase(key);
    hives_[hive].dirty = wasDirty;
    ++generation;
  }
  bool Dirty(int hive) const { return hives_[hive].dirty; }

  // The enumerations of the predefined roots, kept as a handle keeps its
  // own, so that listing them one index at a time takes linear time.
  HKEY__& RootLists(int root) { return rootLists_[root]; }

  // --- Handles ---------------------------------------------------------------

  std::unordered_set<HKEY> handles;

 private:
  Registry() = default;

  LONG Refresh(int hive) {
    Hive& h = hives_[hive];
    if (h.dirty) return ERROR_SUCCESS;  // unsaved changes of a batch
    std::string path = FilePath(hive);
    mezt48::RegularFile file;
    if (!file.Open(path, O_RDONLY)) {
      if (file.Error() != ENOENT) return Fail(ERROR_CANTREAD, "cannot read " + path + ": " + file.Why());
      if (!h.loaded || h.stamp.exists) {
        h = Hive{};
        h.loaded = true;
        Dropped();
      }
      return ERROR_SUCCESS;
    }
    FileStamp stamp = StampOf(file.Status());
    if (h.loaded && stamp == h.stamp) return ERROR_SUCCESS;
    // The tree of the file as it was goes first: it is not used once the
    // file changed, and held while the new one is read it would double
    // what the hive takes.
    h = Hive{};
    Dropped();
    try {
      std::string text;
      if (!file.ReadAll(&text)) return Fail(ERROR_CANTREAD, "cannot read " + path + ": " + file.Why());
      file.Close();
      std::string error;
      switch (mezt48::com::ParseHive(text, &h.root, &error)) {
        case mezt48::com::HiveText::kRead:
          break;
        case mezt48::com::HiveText::kDamaged:
          h.damage = "registry file " + path + " is damaged: " + error;
          break;
        case mezt48::com::HiveText::kTooManyEntries:
          h.damage = "cannot read " + path + ": it holds more than " + MaxHiveEntriesText() +
                     "; remove from it the keys that no program uses";
          h.damageCode = ERROR_CANTREAD;
          break;
      }
      if (!h.damage.empty()) h.root = RegNode{};
    } catch (const std::bad_alloc&) {
      // Not kept as the file's fault: with memory back, the next call
      // reads it again.
      h = Hive{};
      try {
        return Fail(ERROR_OUTOFMEMORY, "cannot read " + path + ": memory ran out while reading it");
      } catch (const std::bad_alloc&) {
        return OutOfMemoryFailure();
      }
    }
    h.loaded = true;
    h.stamp = stamp;
    return ERROR_SUCCESS;
  }

  // A hive's file as it is about to be written: its text, its name and
  // the name pattern of the temporary file written first.
  struct HiveWrite {
    std::string text, path, temp;
    std::size_t entries = 0;
  };
  HiveWrite PrepareWrite(int hive) const {
    HiveWrite w;
    w.path = FilePath(hive);
    w.temp = dir_ + "/." + kHiveNames[hive] + ".reg.XXXXXX";
    w.text = mezt48::com::FormatHive(hives_[hive].root, kHiveNames[hive], &w.entries);
    return w;
  }

  LONG Save(int hive, HiveWrite& w) {
    Hive& h = hives_[hive];
    const std::string& path = w.path;
    const std::string& text = w.text;
    std::string& temp = w.temp;
    // A file that could not be read again would lose every key of the hive.
    if (text.size() > mezt48::kFileReadMax)
      return Fail(ERROR_CANTWRITE, "cannot write " + path + ": it would be larger than " + mezt48::FileReadMaxText());
    if (w.entries > mezt48::com::kMaxHiveEntries)
      return Fail(ERROR_CANTWRITE, "cannot write " + path + ": it would hold more than " + MaxHiveEntriesText());
    int fd = mkstemp(temp.data());
    if (fd < 0) return Fail(ERROR_CANTWRITE, "cannot write " + path + ": " + std::strerror(errno));
    auto failWith = [&](int e) {
      close(fd);
      unlink(temp.c_str());
      return Fail(ERROR_CANTWRITE, "cannot write " + path + ": " + std::strerror(e));
    };
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return failWith(n < 0 ? errno : ENOSPC);
      done += static_cast<std::size_t>(n);
    }
    if (fchmod(fd, 0644) != 0 || fsync(fd) != 0) return failWith(errno);
    if (close(fd) != 0) {
      int e = errno;
      unlink(temp.c_str());
      return Fail(ERROR_CANTWRITE, "cannot write " + path + ": " + std::strerror(e));
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
      int e = errno;
      unlink(temp.c_str());
      return Fail(ERROR_CANTWRITE, "cannot replace " + path + ": " + std::strerror(e));
    }
    struct stat st{};
    if (stat(path.c_str(), &st) == 0) {
      h.stamp = StampOf(st);
      h.loaded = true;
    } else {
      h.loaded = false;
    }
    return ERROR_SUCCESS;
  }

  // Every hive read again when next used: the changes of an abandoned
  // batch are never written.
  void DropHives() noexcept {
    for (Hive& h : hives_) h = Hive{};
    Dropped();
  }

  // A hive's tree went: what the lists of the predefined roots point to
  // is gone, and they are given back (built anew when next used).
  void Dropped() noexcept {
    ++generation;
    for (HKEY__& lists : rootLists_) {
      lists.subkeys = {};
      lists.values = {};
    }
  }

  std::string dir_;
  Hive hives_[2];
  int batchDepth_ = 0;
  bool abandoned_ = false;
  int lockFd_ = -1;
  HKEY__ rootLists_[3] = {{kClasses, {}, 0, {}, {}}, {kUser, {}, 0, {}, {}}, {kMachine, {}, 0, {}, {}}};
};

// ---------------------------------------------------------------------------
// Resolving handles and paths

struct KeyRef {
  int root = kMachine;
  std::vector<std::string> path;
  REGSAM sam = KEY_ALL_ACCESS;
  HKEY handle = nullptr;  // null for the predefined roots
};

bool ResolveHandle(Registry& reg, HKEY key, KeyRef* out) {
  auto value = reinterpret_cast<std::uintptr_t>(key);
  if (value >= 0x80000000u && value <= 0x80000002u) {
    out->root = static_cast<int>(value - 0x80000000u);
    out->path.clear();
    out->sam = KEY_ALL_ACCESS;
    out->handle = nullptr;
    return true;
  }
  if (!key || !reg.handles.count(key)) return false;
  out->root = key->root;
  out->path = key->path;
  out->sam = key->sam;
  out->handle = key;
  return true;
}

LONG AppendSubPath(const char* subKey, std::vector<std::string>* path) {
  if (!subKey || !*subKey) return ERROR_SUCCESS;
  std::string_view rest(subKey);
  for (;;) {
    std::size_t sep = rest.find('\\');
    std::string_view part = rest.substr(0, sep);
    std::string why;
    if (!mezt48::com::ValidKeyName(part, &why))
      return Fail(ERROR_BAD_PATHNAME, "bad registry key path \"" + std::string(subKey) + "\": " + why);
    path->emplace_back(part);
    if (sep == std::string_view::npos) return ERROR_SUCCESS;
    rest.remove_prefix(sep + 1);
  }
}

RegNode* Walk(RegNode* node, const std::vector<std::string>& path, std::size_t count) {
  for (std::size_t i = 0; node && i < count; ++i) node = node->Child(path[i]);
  return node;
}

// A key in one hive: the hive's tree and the full path in it.
struct HivePath {
  int hive;
  std::vector<std::string> path;
};

HivePath InHive(int root, int hive, const std::vector<std::string>& path) {
  HivePath hp{hive, {}};
  if (root == kClasses) hp.path = kClassesPath;
  hp.path.insert(hp.path.end(), path.begin(), path.end());
  return hp;
}

std::string DisplayPath(int root, const std::vector<std::string>& path) {
  static const char* names[3] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};
  std::string out = names[root];
  if (!path.empty()) out += '\\' + JoinPath(path);
  return out;
}

// The nodes that make up a key of a view: for the classes view the user
// node first, then the machine node; either may be missing.
struct ViewNodes {
  RegNode* user = nullptr;
  RegNode* machine = nullptr;
  bool root = false;  // a predefined root, which always exists
  bool Exists() const { return root || user || machine; }
};

LONG Lookup(Registry& reg, int root, const std::vector<std::string>& path, ViewNodes* out) {
  *out = ViewNodes{};
  LONG rc = ERROR_SUCCESS;
  if (root == kUser || root == kClasses) {
    Hive* h = reg.Use(kUserHive, &rc);
    if (!h) return rc;
    HivePath hp = InHive(root, kUserHive, path);
    out->user = Walk(&h->root, hp.path, hp.path.size());
  }
  if (root == kMachine || root == kClasses) {
    Hive* h = reg.Use(kMachineHive, &rc);
    if (!h) return rc;
    HivePath hp = InHive(root, kMachineHive, path);
    out->machine = Walk(&h->root, hp.path, hp.path.size());
  }
  out->root = path.empty();
  return ERROR_SUCCESS;
}

// The hive that takes writes to the key at `path` of a view: the hive of
// the view, or for the classes view the part holding the nearest existing
// key on the path below the root (the user part when both do; the machine
// part when none does).
LONG WriteTarget(Registry& reg, int root, const std::vector<std::string>& path, HivePath* out) {
  if (root != kClasses) {
    *out = InHive(root, root == kUser ? kUserHive : kMachineHive, path);
    return ERROR_SUCCESS;
  }
  LONG rc = ERROR_SUCCESS;
  Hive* user = reg.Use(kUserHive, &rc);
  if (!user) return rc;
  Hive* machine = reg.Use(kMachineHive, &rc);
  if (!machine) return rc;
  HivePath userPath = InHive(kClasses, kUserHive, path);
  HivePath machinePath = InHive(kClasses, kMachineHive, path);
  for (std::size_t n = path.size(); n > 0; --n) {
    std::size_t full = kClassesPath.size() + n;
    if (Walk(&user->root, userPath.path, full)) {
      *out = std::move(userPath);
      return ERROR_SUCCESS;
    }
    if (Walk(&machine->root, machinePath.path, full)) break;
  }
  *out = std::move(machinePath);
  return ERROR_SUCCESS;
}

// The keys that CreateIn made for a call, taken back when the call fails
// after it (memory running out for what it does next): a failed call
// changes nothing, also inside a batch, whose changed hives are kept.
class CreatedKeys {
 public:
  CreatedKeys() = default;
  CreatedKeys(const CreatedKeys&) = delete;
  CreatedKeys& operator=(const CreatedKeys&) = delete;
  ~CreatedKeys() {
    if (parent_) reg_->TakeBack(hive_, parent_, top_, wasDirty_);
  }
  // The call succeeded: the keys stay.
  void Keep() { parent_ = nullptr; }
  bool Made() const { return parent_ != nullptr; }

 private:
  friend RegNode* CreateIn(Registry& reg, const HivePath& hp, LONG* rc, CreatedKeys* created);
  Registry* reg_ = nullptr;
  int hive_ = 0;
  bool wasDirty_ = false;
  RegNode* parent_ = nullptr;  // of the topmost key made
  std::map<std::string, std::unique_ptr<RegNode>>::iterator top_;
};

// Creates the key (and its missing parents) in the hive. The missing keys
// are made apart from the hive and hung into it at once, so that memory
// running out on the way leaves the hive as it was.
RegNode* CreateIn(Registry& reg, const HivePath& hp, LONG* rc, CreatedKeys* created) {
  if (hp.path.size() > mezt48::com::kMaxKeyDepth) {
    *rc = Fail(ERROR_BAD_PATHNAME, "cannot create a registry key " + std::to_string(hp.path.size()) + " levels below " +
                                       kHiveNames[hp.hive] + ": a key path has at most " +
                                       std::to_string(mezt48::com::kMaxKeyDepth) + " levels");
    return nullptr;
  }
  Hive* h = reg.Use(hp.hive, rc);
  if (!h) return nullptr;
  RegNode* node = &h->root;
  std::size_t level = 0;
  for (; level < hp.path.size(); ++level) {
    RegNode* next = node->Child(hp.path[level]);
    if (!next) break;
    node = next;
  }
  if (level == hp.path.size()) return node;
  auto top = std::make_unique<RegNode>();
  top->name = hp.path[level];
  RegNode* made = top.get();
  for (std::size_t below = level + 1; below < hp.path.size(); ++below) made = made->AddChild(hp.path[below]);
  // A new entry: the name was not found there.
  const auto slot = node->subkeys.try_emplace(mezt48::com::FoldCase(hp.path[level])).first;
  slot->second = std::move(top);
  created->reg_ = &reg;
  created->hive_ = hp.hive;
  created->wasDirty_ = reg.Dirty(hp.hive);
  created->parent_ = node;
  created->top_ = slot;
  reg.Changed(hp.hive);
  return made;
}

RegNode* FindIn(Registry& reg, const HivePath& hp, LONG* rc) {
  Hive* h = reg.Use(hp.hive, rc);
  if (!h) return nullptr;
  return Walk(&h->root, hp.path, hp.path.size());
}

// Runs `body` under the registry's lock with the handle resolved; for
// writes with the folder's file lock held (unless a batch holds it) and the
// changed hives saved afterwards. Memory running out fails the call with
// ERROR_OUTOFMEMORY (a hive file being read names the file instead).
template <class Body>
LONG WithKey(HKEY key, bool write, Body body) {
  Registry& reg = Registry::Instance();
  std::lock_guard<std::recursive_mutex> hold(reg.mu);
  try {
    KeyRef ref;
    if (!ResolveHandle(reg, key, &ref)) return Fail(ERROR_INVALID_HANDLE, "invalid registry key handle");
    LONG rc = reg.SyncDirectory();
    if (rc != ERROR_SUCCESS) return rc;
    if (!write) return body(reg, ref);
    bool own = !reg.InBatch();
    if (own) {
      rc = reg.LockFiles();
      if (rc != ERROR_SUCCESS) return rc;
    }
    rc = body(reg, ref);
    if (own) {
      LONG saved = reg.SaveChanged();
      reg.UnlockFiles();
      if (rc == ERROR_SUCCESS) rc = saved;
    }
    return rc;
  } catch (const std::bad_alloc&) {
    return reg.OutOfMemory();
  }
}

// Runs the part of a registry function that comes before WithKey (taking
// its arguments in), failing with ERROR_OUTOFMEMORY when memory runs out.
template <class Call>
LONG Guarded(Call call) noexcept {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return OutOfMemoryFailure();
  }
}

LONG KeyDeleted(const KeyRef& ref) {
  return Fail(ERROR_KEY_DELETED, "the registry key " + DisplayPath(ref.root, ref.path) + " was deleted");
}

HKEY NewHandle(Registry& reg, int root, std::vector<std::string> path, REGSAM sam) {
  auto h = std::make_unique<HKEY__>(HKEY__{root, std::move(path), sam, {}, {}});
  reg.handles.insert(h.get());
  return h.release();
}

bool CanWrite(const KeyRef& ref, REGSAM need) { return (ref.sam & need) == need; }

LONG DeniedWrite(const KeyRef& ref) {
  return Fail(ERROR_ACCESS_DENIED, "the registry key " + DisplayPath(ref.root, ref.path) + " was opened for reading");
}

const RegValue* FindValue(const ViewNodes& nodes, const std::string& name) {
  if (nodes.user)
    if (const RegValue* v = nodes.user->Value(name)) return v;
  if (nodes.machine) return nodes.machine->Value(name);
  return nullptr;
}

// The values of a view key in order: the user part's, then the machine
// part's that the user part does not override.
std::vector<const RegValue*> ViewValues(const ViewNodes& nodes) {
  std::vector<const RegValue*> out;
  if (nodes.user)
    for (const RegValue& v : nodes.user->Values()) out.push_back(&v);
  if (nodes.machine)
    for (const RegValue& v : nodes.machine->Values())
      if (!nodes.user || !nodes.user->Value(v.name)) out.push_back(&v);
  return out;
}

// The subkey names of a view key in name order, a name that both parts
// have once, as the user part has it: the two parts' maps, each in order
// already, merged in one pass. The names are the hives' own.
std::vector<const std::string*> ViewSubkeys(const ViewNodes& nodes) {
  using Map = std::map<std::string, std::unique_ptr<RegNode>>;
  static const Map kNone;
  const Map& user = nodes.user ? nodes.user->subkeys : kNone;
  const Map& machine = nodes.machine ? nodes.machine->subkeys : kNone;
  std::vector<const std::string*> out;
  out.reserve(user.size() + machine.size());
  auto u = user.begin();
  auto m = machine.begin();
  while (u != user.end() || m != machine.end()) {
    if (m == machine.end() || (u != user.end() && u->first <= m->first)) {
      if (m != machine.end() && u->first == m->first) ++m;
      out.push_back(&(u++)->second->name);
    } else {
      out.push_back(&(m++)->second->name);
    }
  }
  return out;
}

LONG CopyName(const std::string& name, char* buffer, DWORD* size) {
  if (!size) return Fail(ERROR_INVALID_PARAMETER, "null name size");
  if (!buffer || *size < name.size() + 1) {
    *size = static_cast<DWORD>(name.size() + 1);
    return Code(ERROR_MORE_DATA);
  }
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

bool IsString(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

LONG CopyData(const RegValue& v, DWORD* type, BYTE* data, DWORD* size) {
  if (type) *type = v.type;
  std::size_t needed = v.data.size() + (IsString(v.type) ? 1 : 0);
  if (!size) return data ? Fail(ERROR_INVALID_PARAMETER, "null data size") : Code(ERROR_SUCCESS);
  if (!data) {
    *size = static_cast<DWORD>(needed);
    return ERROR_SUCCESS;
  }
  if (*size < needed) {
    *size = static_cast<DWORD>(needed);
    return Code(ERROR_MORE_DATA);
  }
  if (!v.data.empty()) std::memcpy(data, v.data.data(), v.data.size());
  if (IsString(v.type)) data[v.data.size()] = 0;
  *size = static_cast<DWORD>(needed);
  return ERROR_SUCCESS;
}

LONG OpenOrCreate(HKEY key, const char* subKey, REGSAM sam, HKEY* result, DWORD* disposition, bool create) {
  if (!result) return FailLiteral(ERROR_INVALID_PARAMETER, "null result pointer");
  *result = nullptr;
  LONG done = WithKey(key, create, [&](Registry& reg, const KeyRef& ref) -> LONG {
    std::vector<std::string> path = ref.path;
    LONG rc = AppendSubPath(subKey, &path);
    if (rc != ERROR_SUCCESS) return rc;
    if (ref.handle) {
      ViewNodes self;
      rc = Lookup(reg, ref.root, ref.path, &self);
      if (rc != ERROR_SUCCESS) return rc;
      if (!self.Exists()) return KeyDeleted(ref);
    }
    ViewNodes nodes;
    rc = Lookup(reg, ref.root, path, &nodes);
    if (rc != ERROR_SUCCESS) return rc;
    CreatedKeys created;
    if (!nodes.Exists()) {
      if (!create)
        return Fail(ERROR_FILE_NOT_FOUND, "the registry key " + DisplayPath(ref.root, path) + " does not exist");
      if (!CanWrite(ref, KEY_CREATE_SUB_KEY)) return DeniedWrite(ref);
      HivePath target;
      rc = WriteTarget(reg, ref.root, path, &target);
      if (rc != ERROR_SUCCESS) return rc;
      if (!CreateIn(reg, target, &rc, &created)) return rc;
    }
    const bool made = created.Made();
    *result = NewHandle(reg, ref.root, std::move(path), sam ? sam : KEY_READ);
    created.Keep();
    if (disposition) *disposition = made ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  });
  // A key made and then not stored (its file could not be written) has no
  // handle either.
  if (done != ERROR_SUCCESS && *result) {
    RegCloseKey(*result);
    *result = nullptr;
  }
  return done;
}

// The node that takes writes to the key of `ref` and its hive (the key is
// created there when, in the classes view, it is the root; `created` takes
// it back unless the call keeps it).
RegNode* WritableNode(Registry& reg, const KeyRef& ref, int* hive, LONG* rc, CreatedKeys* created) {
  ViewNodes nodes;
  *rc = Lookup(reg, ref.root, ref.path, &nodes);
  if (*rc != ERROR_SUCCESS) return nullptr;
  if (!nodes.Exists()) {
    *rc = KeyDeleted(ref);
    return nullptr;
  }
  HivePath target;
  *rc = WriteTarget(reg, ref.root, ref.path, &target);
  if (*rc != ERROR_SUCCESS) return nullptr;
  *hive = target.hive;
  return CreateIn(reg, target, rc, created);
}

}  // namespace

LONG RegOpenKeyEx(HKEY key, const char* subKey, DWORD, REGSAM sam, HKEY* result) {
  return OpenOrCreate(key, subKey, sam, result, nullptr, false);
}

LONG RegCreateKeyEx(HKEY key, const char* subKey, DWORD, REGSAM sam, HKEY* result, DWORD* disposition) {
  return OpenOrCreate(key, subKey, sam, result, disposition, true);
}

LONG RegCloseKey(HKEY key) {
  auto value = reinterpret_cast<std::uintptr_t>(key);
  if (value >= 0x80000000u && value <= 0x80000002u) return ERROR_SUCCESS;
  Registry& reg = Registry::Instance();
  std::lock_guard<std::recursive_mutex> hold(reg.mu);
  if (!key || !reg.handles.erase(key)) return FailLiteral(ERROR_INVALID_HANDLE, "invalid registry key handle");
  delete key;
  return ERROR_SUCCESS;
}

LONG RegSetValueEx(HKEY key, const char* name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  if (!data && size) return FailLiteral(ERROR_INVALID_PARAMETER, "null value data with a nonzero size");
  std::string valueName;
  std::vector<BYTE> bytes;
  LONG taken = Guarded([&] {
    valueName = name ? name : "";
    std::string why;
    if (!mezt48::com::ValidValueName(valueName, &why)) return Fail(ERROR_INVALID_PARAMETER, why);
    bytes.assign(data, data + size);
    if (IsString(type) && !bytes.empty() && bytes.back() == 0) bytes.pop_back();
    return Code(ERROR_SUCCESS);
  });
  if (taken != ERROR_SUCCESS) return taken;
  return WithKey(key, true, [&](Registry& reg, const KeyRef& ref) -> LONG {
    if (!CanWrite(ref, KEY_SET_VALUE)) return DeniedWrite(ref);
    if (ref.root != kClasses && ref.path.empty())
      return Fail(ERROR_ACCESS_DENIED, "values cannot be stored at the root of " + DisplayPath(ref.root, {}));
    LONG rc;
    int hive = 0;
    CreatedKeys created;
    RegNode* node = WritableNode(reg, ref, &hive, &rc, &created);
    if (!node) return rc;
    node->SetValue(valueName, type, std::move(bytes));  // all or nothing
    created.Keep();
    reg.Changed(hive);
    return ERROR_SUCCESS;
  });
}

LONG RegQueryValueEx(HKEY key, const char* name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  return WithKey(key, false, [&](Registry& reg, const KeyRef& ref) -> LONG {
    const std::string valueName = name ? name : "";
    ViewNodes nodes;
    LONG rc = Lookup(reg, ref.root, ref.path, &nodes);
    if (rc != ERROR_SUCCESS) return rc;
    if (!nodes.Exists()) return KeyDeleted(ref);
    const RegValue* v = FindValue(nodes, valueName);
    if (!v)
      return Fail(ERROR_FILE_NOT_FOUND, "the registry key " + DisplayPath(ref.root, ref.path) + " has no value \"" +
                                            valueName + "\"");
    return CopyData(*v, type, data, size);
  });
}

LONG RegDeleteValue(HKEY key, const char* name) {
  return WithKey(key, true, [&](Registry& reg, const KeyRef& ref) -> LONG {
    if (!CanWrite(ref, KEY_SET_VALUE)) return DeniedWrite(ref);
    const std::string valueName = name ? name : "";
    ViewNodes nodes;
    LONG rc = Lookup(reg, ref.root, ref.path, &nodes);
    if (rc != ERROR_SUCCESS) return rc;
    if (!nodes.Exists()) return KeyDeleted(ref);
    // The part that shows the value loses it.
    RegNode* owner = nodes.user && nodes.user->Value(valueName) ? nodes.user : nodes.machine;
    if (!owner || !owner->RemoveValue(valueName))
      return Fail(ERROR_FILE_NOT_FOUND, "the registry key " + DisplayPath(ref.root, ref.path) + " has no value \"" +
                                            valueName + "\"");
    reg.Changed(owner == nodes.user ? kUserHive : kMachineHive);
    return ERROR_SUCCESS;
  });
}

namespace {

LONG DeleteKeyImpl(HKEY key, const char* subKey, bool tree) {
  bool keepKey = !subKey || !*subKey;
  return WithKey(key, true, [&](Registry& reg, const KeyRef& ref) -> LONG {
    if (!CanWrite(ref, KEY_SET_VALUE)) return DeniedWrite(ref);
    std::vector<std::string> path = ref.path;
    LONG rc = AppendSubPath(subKey, &path);
    if (rc != ERROR_SUCCESS) return rc;
    ViewNodes nodes;
    rc = Lookup(reg, ref.root, path, &nodes);
    if (rc != ERROR_SUCCESS) return rc;
    if (!nodes.user && !nodes.machine) {
      if (nodes.root) return ERROR_SUCCESS;  // an empty classes root: nothing to delete
      return Fail(ERROR_FILE_NOT_FOUND, "the registry key " + DisplayPath(ref.root, path) + " does not exist");
    }
    HivePath target;
    rc = WriteTarget(reg, ref.root, path, &target);
    if (rc != ERROR_SUCCESS) return rc;
    RegNode* node = FindIn(reg, target, &rc);
    if (!node) return rc != ERROR_SUCCESS ? rc : Code(ERROR_FILE_NOT_FOUND);
    if (keepKey) {
      // The key itself stays; its values and subkeys go.
      node->ClearValues();
      node->subkeys.clear();
    } else {
      if (!tree && !node->subkeys.empty())
        return Fail(ERROR_ACCESS_DENIED,
                    "the registry key " + DisplayPath(ref.root, path) + " has subkeys and cannot be deleted");
      RegNode* parent = FindIn(reg, HivePath{target.hive, {target.path.begin(), target.path.end() - 1}}, &rc);
      if (!parent) return rc;
      parent->RemoveChild(target.path.back());
    }
    reg.Changed(target.hive);
    return ERROR_SUCCESS;
  });
}

}  // namespace

LONG RegDeleteKey(HKEY key, const char* subKey) {
  if (!subKey || !*subKey) return FailLiteral(ERROR_INVALID_PARAMETER, "RegDeleteKey needs a subkey name");
  return DeleteKeyImpl(key, subKey, false);
}

LONG RegDeleteTree(HKEY key, const char* subKey) { return DeleteKeyImpl(key, subKey, true); }

namespace {

// Runs `use` on the item at `index` of an enumeration of the key of `ref`
// (`build` lists them from the key's nodes), kept in the handle's `kept`
// (a predefined root's in the registry) until the registry changes.
template <class Item, class Build, class Use>
LONG WithEnumerated(Registry& reg, const KeyRef& ref, Enumeration<Item> HKEY__::*kept, DWORD index, Build build,
                    Use use) {
  Enumeration<Item>& e = (ref.handle ? *ref.handle : reg.RootLists(ref.root)).*kept;
  if (e.generation != reg.generation) {
    ViewNodes nodes;
    LONG rc = Lookup(reg, ref.root, ref.path, &nodes);
    if (rc != ERROR_SUCCESS) return rc;
    if (!nodes.Exists()) return KeyDeleted(ref);
    e.items = build(nodes);  // leaves the old list, and its generation, where it throws
    e.generation = reg.generation;
  }
  if (index >= e.items.size()) return Code(ERROR_NO_MORE_ITEMS);
  return use(e.items[index]);
}

}  // namespace

LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameSize) {
  return WithKey(key, false, [&](Registry& reg, const KeyRef& ref) -> LONG {
    return WithEnumerated(reg, ref, &HKEY__::subkeys, index, ViewSubkeys,
                          [&](const std::string* found) { return CopyName(*found, name, nameSize); });
  });
}

LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* type, BYTE* data, DWORD* dataSize) {
  return WithKey(key, false, [&](Registry& reg, const KeyRef& ref) -> LONG {
    return WithEnumerated(reg, ref, &HKEY__::values, index, ViewValues, [&](const RegValue* found) {
      LONG rc = CopyName(found->name, name, nameSize);
      if (rc != ERROR_SUCCESS) return rc;
      return CopyData(*found, type, data, dataSize);
    });
  });
}

LONG RegQueryInfoKey(HKEY key, DWORD* subKeys, DWORD* values) {
  return WithKey(key, false, [&](Registry& reg, const KeyRef& ref) -> LONG {
    ViewNodes nodes;
    LONG rc = Lookup(reg, ref.root, ref.path, &nodes);
    if (rc != ERROR_SUCCESS) return rc;
    if (!nodes.Exists()) return KeyDeleted(ref);
    if (subKeys) *subKeys = static_cast<DWORD>(ViewSubkeys(nodes).size());
    if (values) *values = static_cast<DWORD>(ViewValues(nodes).size());
    return ERROR_SUCCESS;
  });
}

namespace mezt48 {

std::string RegistryDirectory() {
  Registry& reg = Registry::Instance();
  std::lock_guard<std::recursive_mutex> hold(reg.mu);
  if (reg.SyncDirectory() != ERROR_SUCCESS) return {};
  return reg.Directory();
}

std::string RegistryHiveFile(HKEY hive) {
  const int index = hive == HKEY_LOCAL_MACHINE ? kMachineHive : hive == HKEY_CURRENT_USER ? kUserHive : -1;
  if (index < 0) return {};
  Registry& reg = Registry::Instance();
  std::lock_guard<std::recursive_mutex> hold(reg.mu);
  if (reg.SyncDirectory() != ERROR_SUCCESS) return {};
  return reg.FilePath(index);
}

LONG RegistryBeginBatch() { return Registry::Instance().BeginBatch(); }
LONG RegistryEndBatch() { return Registry::Instance().EndBatch(false); }
LONG RegistryAbandonBatch() { return Registry::Instance().EndBatch(true); }

}  // namespace mezt48
