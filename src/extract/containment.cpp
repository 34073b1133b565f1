// The containment cache: a tree of the folders below the destination that
// have been proven to lie inside it. A plain folder (no link) below a proven
// folder is inside by construction, so only links need resolving, and each
// folder is looked at once however many paths go through it. A few open
// folders near the recent paths serve as starting points for the system
// calls, so a deep path is never handed to the system whole.
#include <extract/containment.hpp>
#include <platform/fs.hpp>
#include <platform/os_error.hpp>
#include <platform/path.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace brv::extract {

namespace fs = std::filesystem;

namespace {

// Folders kept open besides the destination itself.
constexpr std::size_t OPEN_FOLDER_LIMIT = 32;
// Folders remembered before the tree is dropped and built anew. Only a
// hostile archive, naming a great many distinct folders, reaches it; the
// verdicts stay the same, each folder is merely examined again.
constexpr std::size_t NODE_LIMIT = 1 << 16;

std::unexpected<Error> escapes()
{
  return fail(ErrorCategory::InvalidData, "Extraction path escapes destination");
}

// The components of `path` below `root` (which `path` starts with), joined
// by "/".
std::string relative_text(const fs::path& path, const fs::path& root)
{
  auto it = path.begin();
  for (const fs::path& component : root) {
    if (component.empty()) {
      continue;
    }
    while (it != path.end() && it->empty()) {
      ++it;
    }
    ++it;
  }
  std::string text;
  for (; it != path.end(); ++it) {
    if (it->empty()) {
      continue;
    }
    if (!text.empty()) {
      text += '/';
    }
    text += platform::utf8_of(*it);
  }
  return text;
}

enum class Mode
{
  Create,
  Check
};

// The name of a new file made beside the one it is to replace, before
// random characters; it has that name only until the rename that follows.
constexpr std::string_view FRESH_PREFIX = ".brivvane-partial-";

std::string with_slashes(std::string_view path)
{
  std::string text(path);
  for (char& c : text) {
    if (platform::is_separator(c)) {
      c = '/';
    }
  }
  return text;
}

struct IdentityHash
{
  std::size_t operator()(const platform::FileIdentity& identity) const
  {
    const std::hash<std::uint64_t> hash;
    return hash(identity.index_low) ^ (hash(identity.index_high) * 31) ^
           (hash(identity.volume) * 131);
  }
};

} // namespace

// The files an extraction has written (or is writing), by identity, for
// the targets of all its threads.
class WrittenFiles
{
public:
  explicit WrittenFiles(SameFile same_file)
    : m_same_file(same_file)
  {
  }

  // The paths handed out as file targets, to which the targets and the
  // records below point. Only the destination's thread adds to it and
  // looks into it; a path once added stays where it is.
  std::unordered_set<std::string> paths;

  enum class Verdict
  {
    Write,     // the file is this target's now
    Replace,   // a new file must take the name first
    Supersede, // a new file must take the name of the earlier target's
    Discard,   // a later target owns the file
  };

  // What `target` does with the file `identity` it opened, which has
  // `links` names.
  Result<Verdict> claim(const platform::FileIdentity& identity,
                        std::uint64_t links,
                        const FileTarget& target)
  {
    Shard& shard = shard_of(identity);
    const std::lock_guard lock(shard.mutex);
    TRY(not_prepared_locked(shard, identity));
    auto& files = shard.files;
    if (const auto found = files.find(identity); found != files.end()) {
      const Writer& other = found->second;
      if (landing(other) != landing(*target.entry, target.place)) {
        TRY(refuse_unless_allowed(other, target));
        if (other.order > target.order) {
          return Verdict::Discard;
        }
        // The earlier entry's file gives way: a new one takes its name, so
        // that a write of it still under way reaches no name, and the name
        // stays the one the file was first written under.
        files.erase(found);
        return Verdict::Supersede;
      }
      // The same place again (through a link): written in entry order.
      files.erase(found);
    }
    if (links > 1) {
      return Verdict::Replace;
    }
    files.emplace(identity, writer_of(target));
    return Verdict::Write;
  }

  // Whether `target` may put the file `made` in place of the file
  // `identity` now at its name; false when a later target owns that one.
  Result<bool> claim_replacement(const platform::FileIdentity& identity,
                                 const platform::FileIdentity& made,
                                 const FileTarget& target)
  {
    {
      Shard& shard = shard_of(identity);
      const std::lock_guard lock(shard.mutex);
      TRY(not_prepared_locked(shard, identity));
      if (const auto found = shard.files.find(identity); found != shard.files.end()) {
        if (landing(found->second) != landing(*target.entry, target.place)) {
          TRY(refuse_unless_allowed(found->second, target));
          if (found->second.order > target.order) {
            return false;
          }
        }
        shard.files.erase(found);
      }
    }
    // `made` is the target's own new file, which nothing else reaches
    // before the rename that follows.
    Shard& shard = shard_of(made);
    const std::lock_guard lock(shard.mutex);
    shard.files.insert_or_assign(made, writer_of(target));
    return true;
  }

  // Files made ahead of their turn, not yet any target's.
  bool note_prepared(const platform::FileIdentity& identity)
  {
    Shard& shard = shard_of(identity);
    const std::lock_guard lock(shard.mutex);
    if (shard.files.contains(identity)) {
      return false;
    }
    shard.prepared.insert(identity);
    return true;
  }
  void forget_prepared(const platform::FileIdentity& identity)
  {
    Shard& shard = shard_of(identity);
    const std::lock_guard lock(shard.mutex);
    shard.prepared.erase(identity);
  }
  void adopt(const platform::FileIdentity& identity, const FileTarget& target)
  {
    Shard& shard = shard_of(identity);
    const std::lock_guard lock(shard.mutex);
    shard.prepared.erase(identity);
    shard.files.insert_or_assign(identity, writer_of(target));
  }

private:
  // Kept for every file written, so as small as it goes: the entry's path
  // is the one the destination keeps for the run.
  struct Writer
  {
    const std::string* entry = nullptr;
    std::unique_ptr<std::string> place; // when it is not the entry's path
    std::size_t order = 0;
  };

  static Writer writer_of(const FileTarget& target)
  {
    return Writer{ target.entry,
                   target.place.empty() ? nullptr : std::make_unique<std::string>(target.place),
                   target.order };
  }

  // Where a file lands, below the canonical destination, with "/" between
  // the names.
  static std::string landing(const std::string& entry, const std::string& place)
  {
    return place.empty() ? with_slashes(entry) : place;
  }
  static std::string landing(const Writer& writer)
  {
    return writer.place ? *writer.place : with_slashes(*writer.entry);
  }

  // Every file's record lies in the shard of its identity, under that
  // shard's lock: the writers preparing files and the entry taking effect
  // seldom meet on one.
  struct Shard
  {
    std::mutex mutex;
    std::unordered_map<platform::FileIdentity, Writer, IdentityHash> files;
    std::unordered_set<platform::FileIdentity, IdentityHash> prepared;
  };
  static constexpr std::size_t SHARDS = 16;

  Shard& shard_of(const platform::FileIdentity& identity)
  {
    return m_shards[IdentityHash()(identity) % SHARDS];
  }

  // With the shard's lock held: fails when the file was made ahead of its
  // turn for another entry; its name reaches it as it would not yet in
  // order.
  static Status not_prepared_locked(const Shard& shard, const platform::FileIdentity& identity)
  {
    if (shard.prepared.contains(identity)) {
      return fail(ErrorCategory::Other, "File prepared ahead of its turn in the way");
    }
    return {};
  }

  // Fails when two places meet and that is refused.
  Status refuse_unless_allowed(const Writer& other, const FileTarget& target) const
  {
    if (m_same_file != SameFile::Refuse) {
      return {};
    }
    const bool earlier = other.order < target.order;
    const std::string& first = earlier ? *other.entry : *target.entry;
    const std::string& second = earlier ? *target.entry : *other.entry;
    return fail(ErrorCategory::InvalidData,
                "Entries land on one file: " + first + " and " + second);
  }

  SameFile m_same_file;
  std::array<Shard, SHARDS> m_shards;
};

Result<platform::File> FileTarget::create() const
{
  if (discards()) {
    return platform::File::discarding();
  }
  TRY_ASSIGN(platform::File file, folder->open_file(name));
  TRY_ASSIGN(const platform::FileStatus status, file.status());
  platform::FileIdentity identity;
  if (status.identity) {
    identity = *status.identity;
  } else {
    TRY_ASSIGN(identity, file.identity());
  }
  std::uint64_t links = status.links;
  // A file just made, or made anew below, has nothing to cut.
  bool empty = status.size == 0;
  for (;;) {
    WrittenFiles::Verdict verdict =
      links > 1 ? WrittenFiles::Verdict::Replace : WrittenFiles::Verdict::Write;
    if (written) {
      TRY_ASSIGN(verdict, written->claim(identity, links, *this));
    }
    switch (verdict) {
      case WrittenFiles::Verdict::Write:
        if (!empty) {
          TRY(file.truncate());
        }
        return file;
      case WrittenFiles::Verdict::Discard:
        return platform::File::discarding();
      case WrittenFiles::Verdict::Replace: {
        // Writing through would change the file's other names too. The new
        // file keeps the name stored for the old one, as writing over it
        // would have: a name that the file system folds onto it (another
        // case, a short name) does not rename it.
        file.close();
        TRY_ASSIGN(const std::string stored, folder->stored_name(name));
        TRY(folder->remove_file(stored));
        TRY_ASSIGN(file, folder->create_new_file(stored));
        TRY_ASSIGN(identity, file.identity());
        links = 1;
        empty = true;
        // Claimed in turn: another target may have met the new file first.
        break;
      }
      case WrittenFiles::Verdict::Supersede: {
        // Under the name the folder stores for the file it replaces: the
        // earlier entry's, or that of the file already there, as writing
        // over it would have left it.
        file.close();
        TRY_ASSIGN(const std::string stored, folder->stored_name(name));
        TRY_ASSIGN(platform::Folder::UniqueFile fresh, folder->create_unique_file(FRESH_PREFIX));
        if (Status renamed = folder->rename(fresh.name, stored); !renamed) {
          fresh.file.close();
          (void)folder->remove_file(fresh.name);
          return std::unexpected(std::move(renamed).error());
        }
        fresh.removal.release();
        file = std::move(fresh.file);
        TRY_ASSIGN(identity, file.identity());
        links = 1;
        empty = true;
        break;
      }
    }
  }
}

Status FileTarget::replace_with(std::string_view partial, const platform::FileIdentity& made) const
{
  if (discards()) {
    return {};
  }
  if (!written) {
    return folder->rename(partial, name);
  }
  // What the name reaches now; an empty file when nothing, which the
  // rename then replaces.
  platform::FileIdentity there;
  {
    TRY_ASSIGN(platform::File file, folder->open_file(name));
    TRY_ASSIGN(there, file.identity());
  }
  TRY_ASSIGN(const bool placed, written->claim_replacement(there, made, *this));
  if (!placed) {
    return folder->remove_file(partial);
  }
  // Under the name stored for the file it replaces, as create() keeps it.
  TRY_ASSIGN(const std::string stored, folder->stored_name(name));
  return folder->rename(partial, stored);
}

void FileTarget::adopt(const platform::FileIdentity& prepared) const
{
  if (written) {
    written->adopt(prepared, *this);
  }
}

struct Destination::State
{
  struct Node
  {
    Node* parent = nullptr;
    std::uint64_t key = 0; // never used again for another node
    std::string name;
    // For a folder reached through a link (and for the destination itself,
    // ""): where it really is, relative to the canonical destination.
    std::optional<std::string> real;
    // Made by this extraction, so it holds only what the extraction put
    // there: no links.
    bool created = false;
    // Reached through a link: the folder itself or one above it.
    bool linked = false;
    std::shared_ptr<platform::Folder> folder;
    std::list<Node*>::iterator open_entry; // valid while `folder` is held here
  };

  struct Key
  {
    const Node* parent;
    std::string_view name; // a view of the child's own `name`, or of a probe
    bool operator==(const Key&) const = default;
  };

  struct KeyHash
  {
    std::size_t operator()(const Key& key) const
    {
      return std::hash<std::string_view>()(key.name) ^ (std::hash<const Node*>()(key.parent) * 31);
    }
  };

  fs::path given;         // the destination as the caller passed it
  fs::path canonical;     // resolved once
  std::deque<Node> nodes; // nodes.front() is the destination
  std::unordered_map<Key, Node*, KeyHash> children;
  std::list<Node*> open_folders; // most recently used first
  // The files handed out as targets, by path and, once written, by
  // identity; shared with the targets. The files may not exist yet (they
  // are created later, on other threads), so a later path through one of
  // these names must fail as it would once the file is there, instead of
  // making a folder in its place. Kept when the tree is dropped.
  std::shared_ptr<WrittenFiles> written;
  std::size_t targets = 0; // handed out so far
  std::uint64_t keys = 1;  // given to nodes so far, the destination's 1
  // Held by every call of the destination, which may come from any thread.
  std::mutex mutex;

  // The destination's open folder, never replaced: the folders below it
  // that are proven and reached through no link (`proven`) are opened from
  // it without the lock.
  std::shared_ptr<const platform::Folder> root_folder;
  // Those folders, by path ("/" between the names, "" for the destination)
  // with their keys: where files may be written ahead of their turn. The
  // writers that do so look a folder up under this lock of its own, so
  // that they never wait for the destination's calls, nor those for them.
  mutable std::shared_mutex proven_mutex;
  std::unordered_map<std::string, std::uint64_t> proven;

  // The folder path of the previous call and its nodes: consecutive paths
  // of an archive mostly share their folders, so the shared part is found
  // by comparing text instead of looking up every component again.
  std::string last_path;
  std::vector<std::size_t> last_ends; // where each component of last_path ends
  std::vector<Node*> last_nodes;      // the node of each component

  Node* root() { return &nodes.front(); }

  void forget_all()
  {
    {
      const std::lock_guard lock(proven_mutex);
      proven.clear();
    }
    open_folders.clear();
    children.clear();
    nodes.resize(1);
    last_path.clear();
    last_ends.clear();
    last_nodes.clear();
  }

  void touch(Node* node)
  {
    if (node != root()) {
      open_folders.splice(open_folders.begin(), open_folders, node->open_entry);
    }
  }

  void hold(Node* node, std::shared_ptr<platform::Folder> folder)
  {
    node->folder = std::move(folder);
    open_folders.push_front(node);
    node->open_entry = open_folders.begin();
    if (open_folders.size() > OPEN_FOLDER_LIMIT) {
      open_folders.back()->folder.reset();
      open_folders.pop_back();
    }
  }

  // The open folder of `node`, opened from the nearest folder above it that
  // is open or whose real place is known.
  Result<std::shared_ptr<platform::Folder>> folder_of(Node* node)
  {
    if (node->folder) {
      touch(node);
      return node->folder;
    }
    std::vector<const Node*> below;
    Node* base = node;
    while (!base->folder && !base->real) {
      below.push_back(base);
      base = base->parent;
    }
    std::string relative;
    const platform::Folder* from = base->folder.get();
    if (!from) {
      relative = *base->real;
      from = root()->folder.get();
    }
    for (auto it = below.rbegin(); it != below.rend(); ++it) {
      if (!relative.empty()) {
        relative += '/';
      }
      relative += (*it)->name;
    }
    std::shared_ptr<platform::Folder> folder;
    if (relative.empty()) {
      folder = root()->folder; // a link to the destination itself
    } else {
      TRY_ASSIGN(platform::Folder opened, from->open_folder(relative));
      folder = std::make_shared<platform::Folder>(std::move(opened));
    }
    hold(node, folder);
    return folder;
  }

  // The child `name` of `parent`, at `partial` below the destination.
  Node* add_child(Node* parent,
                  std::string_view name,
                  std::string_view partial,
                  std::optional<std::string> real)
  {
    Node& child = nodes.emplace_back();
    child.parent = parent;
    child.key = ++keys;
    child.name = name;
    child.linked = parent->linked || real.has_value();
    child.real = std::move(real);
    children.emplace(Key{ parent, child.name }, &child);
    if (!child.linked) {
      const std::lock_guard lock(proven_mutex);
      proven.insert_or_assign(with_slashes(partial), child.key);
    }
    return &child;
  }

  // Resolves the link at `partial` (relative to the destination) and
  // returns where it leads, relative to the canonical destination.
  Result<std::string> resolve_link(std::string_view partial)
  {
    TRY_ASSIGN(const fs::path resolved,
               platform::canonical(given / platform::path_from_utf8(partial)));
    if (!platform::starts_with_components(resolved, canonical)) {
      return escapes();
    }
    return relative_text(resolved, canonical);
  }

  // The child `name` of `parent`, proven inside; `partial` is the path up
  // to and including it. In Check mode, nothing (no error) where the path
  // stops being a folder.
  Result<Node*> step(Node* parent, std::string_view name, std::string_view partial, Mode mode)
  {
    if (const auto found = children.find(Key{ parent, name }); found != children.end()) {
      return found->second;
    }
    if (written->paths.contains(std::string(partial))) {
      if (mode == Mode::Check) {
        return nullptr;
      }
      return std::unexpected(platform::not_a_folder_error());
    }
    TRY_ASSIGN(const std::shared_ptr<platform::Folder> folder, folder_of(parent));
    if (mode == Mode::Create) {
      TRY_ASSIGN(const bool created, folder->make_folder(name));
      if (created) {
        Node* child = add_child(parent, name, partial, std::nullopt);
        child->created = true;
        return child;
      }
    }
    const Result<platform::FileStatus> status = folder->status(name);
    if (!status && mode == Mode::Check) {
      return nullptr;
    }
    TRY(status);
    switch (status->type) {
      case platform::FileType::Directory:
        return add_child(parent, name, partial, std::nullopt);
      case platform::FileType::Symlink: {
        TRY_ASSIGN(std::string real, resolve_link(partial));
        Node* child = add_child(parent, name, partial, std::move(real));
        // A link to something other than a folder ends the path here.
        Result<std::shared_ptr<platform::Folder>> opened = folder_of(child);
        if (!opened) {
          children.erase(Key{ parent, child->name });
          if (mode == Mode::Check) {
            return nullptr;
          }
          return std::unexpected(std::move(opened).error());
        }
        return child;
      }
      default:
        if (mode == Mode::Check) {
          return nullptr;
        }
        // Not a folder: the system says so in its own words.
        TRY(folder->open_folder(name));
        return add_child(parent, name, partial, std::nullopt);
    }
  }

  // The node of the folder `path`, every folder on the way proven inside
  // (and created in Create mode). In Check mode, nothing where the path
  // stops being a folder.
  Result<Node*> reach(std::string_view path, Mode mode)
  {
    if (nodes.size() > NODE_LIMIT) {
      forget_all();
    }
    // The components shared with the previous path.
    std::size_t common = 0;
    const std::size_t limit = std::min(path.size(), last_path.size());
    while (common < limit && path[common] == last_path[common]) {
      ++common;
    }
    std::size_t kept = static_cast<std::size_t>(
      std::upper_bound(last_ends.begin(), last_ends.end(), common) - last_ends.begin());
    if (kept > 0 && last_ends[kept - 1] == common && common < path.size() &&
        !platform::is_separator(path[common])) {
      --kept;
    }
    last_ends.resize(kept);
    last_nodes.resize(kept);
    last_path.assign(path);

    Node* node = kept > 0 ? last_nodes.back() : root();
    std::size_t start = kept > 0 ? last_ends.back() + 1 : 0;
    while (start < path.size()) {
      std::size_t end = path.find_first_of(platform::PATH_SEPARATORS, start);
      if (end == std::string_view::npos) {
        end = path.size();
      }
      TRY_ASSIGN(Node * child,
                 step(node, path.substr(start, end - start), path.substr(0, end), mode));
      if (!child) {
        return nullptr;
      }
      node = child;
      last_ends.push_back(end);
      last_nodes.push_back(node);
      start = end + 1;
    }
    return node;
  }

  // Where the folder of `node` really is, relative to the canonical
  // destination.
  static std::string place_of(const Node* node)
  {
    std::vector<const Node*> below;
    while (!node->real) {
      below.push_back(node);
      node = node->parent;
    }
    std::string text = *node->real;
    for (auto it = below.rbegin(); it != below.rend(); ++it) {
      if (!text.empty()) {
        text += '/';
      }
      text += (*it)->name;
    }
    return text;
  }

  static std::string joined(std::string folder, std::string_view name)
  {
    if (!folder.empty()) {
      folder += '/';
    }
    folder += name;
    return folder;
  }

  // Where the file `relative_path` goes, its parents created.
  Result<FileTarget> file_target(std::string_view relative_path, const AheadFolder* ahead)
  {
    TRY_ASSIGN(FileTarget target, locate(relative_path, ahead));
    target.written = written;
    target.entry = &*written->paths.emplace(relative_path).first;
    target.order = targets++;
    return target;
  }

  static std::pair<std::string_view, std::string_view> split(std::string_view relative_path)
  {
    const std::size_t slash = relative_path.find_last_of(platform::PATH_SEPARATORS);
    if (slash == std::string_view::npos) {
      return { std::string_view(), relative_path };
    }
    return { relative_path.substr(0, slash), relative_path.substr(slash + 1) };
  }

  Result<FileTarget> locate(std::string_view relative_path, const AheadFolder* ahead)
  {
    const auto [parent_path, name] = split(relative_path);
    TRY_ASSIGN(Node * parent, reach(parent_path, Mode::Create));
    // The folder a file was prepared in, when it is this one: held again
    // instead of opened anew.
    const bool prepared_here = ahead && ahead->key == parent->key && !parent->linked;
    if (prepared_here && !parent->folder && parent != root()) {
      hold(parent, std::const_pointer_cast<platform::Folder>(ahead->folder));
    }
    TRY_ASSIGN(std::shared_ptr<platform::Folder> folder, folder_of(parent));
    FileTarget target;
    target.folder = std::move(folder);
    target.name = name;
    if (parent->linked) {
      target.place = joined(place_of(parent), name);
    } else {
      target.folder_key = parent->key;
    }
    // A file prepared here holds the name: there is no link to look for.
    if ((parent->created && !parent->linked) || prepared_here) {
      return target;
    }
    const Result<platform::FileStatus> status = target.folder->status(name);
    if (!status || status->type != platform::FileType::Symlink) {
      // Whatever else is there is for creating the file to judge.
      target.shared = parent->linked;
      return target;
    }
    // A link to a file: written through, when it leads inside.
    TRY_ASSIGN(std::string real, resolve_link(relative_path));
    target.shared = true;
    target.folder_key = 0;
    const std::size_t real_slash = real.rfind('/');
    if (real_slash == std::string::npos) {
      // In the destination itself, or the destination ("."), which then
      // refuses to be written as a file.
      target.folder = root()->folder;
      target.name = real.empty() ? std::string(".") : real;
    } else {
      TRY_ASSIGN(platform::Folder real_folder,
                 root()->folder->open_folder(std::string_view(real).substr(0, real_slash)));
      target.folder = std::make_shared<platform::Folder>(std::move(real_folder));
      target.name = real.substr(real_slash + 1);
    }
    target.place = std::move(real);
    return target;
  }

  std::optional<std::uint64_t> ahead_key(std::string_view relative_path) const
  {
    const std::string folder = with_slashes(split(relative_path).first);
    const std::shared_lock lock(proven_mutex);
    const auto found = proven.find(folder);
    if (found == proven.end()) {
      return std::nullopt;
    }
    return found->second;
  }

  std::optional<AheadFolder> open_ahead(std::string_view relative_path, std::uint64_t key) const
  {
    const std::string_view folder = split(relative_path).first;
    if (folder.empty()) {
      return AheadFolder{ root_folder, key };
    }
    // Proven, and reached through no link: opened anew from the
    // destination, which leads to that folder as it did then (the
    // extraction is the only writer below it).
    Result<platform::Folder> opened = root_folder->open_folder(folder);
    if (!opened) {
      return std::nullopt;
    }
    return AheadFolder{ std::make_shared<const platform::Folder>(std::move(*opened)), key };
  }
};

Destination::Destination(std::unique_ptr<State> state)
  : m_state(std::move(state))
{
}
Destination::Destination(Destination&&) noexcept = default;
Destination& Destination::operator=(Destination&&) noexcept = default;
Destination::~Destination() = default;

Result<Destination> Destination::open(const fs::path& destination, SameFile same_file)
{
  auto state = std::make_unique<State>();
  state->given = destination;
  state->written = std::make_shared<WrittenFiles>(same_file);
  TRY_ASSIGN(state->canonical, platform::canonical(destination));
  TRY_ASSIGN(platform::Folder folder, platform::Folder::open(state->canonical));
  State::Node& root = state->nodes.emplace_back();
  root.real = "";
  root.key = 1;
  root.folder = std::make_shared<platform::Folder>(std::move(folder));
  state->root_folder = root.folder;
  state->proven.emplace("", root.key);
  return Destination(std::move(state));
}

Destination Destination::discarding()
{
  return Destination(nullptr);
}

std::shared_ptr<const platform::Folder> Destination::root_folder() const
{
  return m_state ? m_state->root_folder : nullptr;
}

Status Destination::make_folder(std::string_view relative_path)
{
  if (!m_state) {
    return {};
  }
  const std::lock_guard lock(m_state->mutex);
  TRY(m_state->reach(relative_path, Mode::Create));
  return {};
}

Result<FileTarget> Destination::file_target(std::string_view relative_path,
                                            const AheadFolder* ahead)
{
  if (!m_state) {
    return FileTarget{};
  }
  const std::lock_guard lock(m_state->mutex);
  return m_state->file_target(relative_path, ahead);
}

bool Destination::note_prepared(const platform::FileIdentity& identity)
{
  return m_state && m_state->written->note_prepared(identity);
}

void Destination::forget_prepared(const platform::FileIdentity& identity)
{
  if (m_state) {
    m_state->written->forget_prepared(identity);
  }
}

std::optional<std::uint64_t> Destination::ahead_key(std::string_view relative_path) const
{
  if (!m_state) {
    return std::nullopt;
  }
  return m_state->ahead_key(relative_path);
}

std::optional<AheadFolder> Destination::open_ahead(std::string_view relative_path,
                                                   std::uint64_t key) const
{
  if (!m_state) {
    return std::nullopt;
  }
  return m_state->open_ahead(relative_path, key);
}

Status Destination::check(std::string_view relative_path)
{
  if (!m_state) {
    return {};
  }
  const std::lock_guard lock(m_state->mutex);
  TRY(m_state->reach(relative_path, Mode::Check));
  return {};
}

Status check_contained(const fs::path& destination, std::string_view relative_path)
{
  TRY_ASSIGN(Destination opened, Destination::open(destination));
  return opened.check(relative_path);
}

} // namespace brv::extract
