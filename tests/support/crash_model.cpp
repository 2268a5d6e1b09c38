// The power-cut model: the calls seen, replayed up to a cut.
#include "tests/support/crash_model.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>

namespace tallyman::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPage = 4096;

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool MayCreate(OpenMode mode) {
  return mode == OpenMode::CreateOrTruncate || mode == OpenMode::CreateOrAppend || mode == OpenMode::CreateNew ||
         mode == OpenMode::LockFile;
}

// The two hashes of a file's bytes, which together tell files apart.
using Hashes = std::pair<std::size_t, std::size_t>;

// A file as the disk has it (`durable`, as of its last flush) and as the
// process sees it (`live`), with the hashes of each once asked (forgotten
// when it changes), so that a state is told apart from those given before
// without copying or hashing its files again.
struct Inode {
  std::string durable, live;
  std::optional<Hashes> durable_hashes, live_hashes;
};

// A change of the folder's names not yet flushed.
struct NameChange {
  enum class Kind { Create, Rename, Remove } kind;
  std::string name, to;
  int inode = -1;
};

void Apply(std::map<std::string, int>& names, const NameChange& change) {
  switch (change.kind) {
    case NameChange::Kind::Create: names[change.name] = change.inode; break;
    case NameChange::Kind::Rename: {
      auto found = names.find(change.name);
      if (found == names.end()) break;
      const int inode = found->second;
      names.erase(found);
      names[change.to] = inode;
      break;
    }
    case NameChange::Kind::Remove: names.erase(change.name); break;
  }
}

// A hash of other make than the library's, eight bytes at a step, so that
// one collision alone cannot hide a state.
std::size_t WordHash(const std::string& bytes) {
  uint64_t hash = 0x9E3779B97F4A7C15ull ^ bytes.size();
  std::size_t at = 0;
  for (; at + sizeof(uint64_t) <= bytes.size(); at += sizeof(uint64_t)) {
    uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 33;
  }
  for (; at < bytes.size(); ++at) hash = (hash ^ static_cast<unsigned char>(bytes[at])) * 0xC4CEB9FE1A85EC53ull;
  return static_cast<std::size_t>(hash);
}

Hashes HashesOf(const std::string& bytes) { return {std::hash<std::string>{}(bytes), WordHash(bytes)}; }

const Hashes& Cached(std::optional<Hashes>& hashes, const std::string& bytes) {
  if (!hashes) hashes = HashesOf(bytes);
  return *hashes;
}

// A mix of a file's flushed and written pages, and of its two sizes.
std::string Mixed(const Inode& file, std::mt19937& random) {
  std::bernoulli_distribution coin(0.5);
  std::string mixed = coin(random) ? file.live : file.durable;
  for (std::size_t at = 0; at < mixed.size(); at += kPage) {
    const std::string& from = coin(random) ? file.live : file.durable;
    const std::size_t end = std::min(mixed.size(), at + kPage);
    const std::size_t have = from.size() > at ? std::min(end, from.size()) - at : 0;
    std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(at), have, mixed.begin() + static_cast<std::ptrdiff_t>(at));
    std::fill(mixed.begin() + static_cast<std::ptrdiff_t>(at + have), mixed.begin() + static_cast<std::ptrdiff_t>(end), '\0');
  }
  return mixed;
}

}  // namespace

CrashModel::CrashModel(const std::string& folder) : folder_(fs::absolute(folder).lexically_normal().string()) {
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
  for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
    if (entry.is_regular_file()) start_[entry.path().filename().string()] = ReadWhole(entry.path());
  }
  WatchDisk([this](const DiskEvent& event) {
    if (event.kind == DiskEvent::Kind::Open) open_[event.handle] = NameIn(event.path);
    auto file = open_.find(event.handle);
    files_.push_back(event.handle >= 0 && file != open_.end() ? file->second : NameIn(event.path));
    events_.push_back(event);
  });
}

CrashModel::~CrashModel() { Stop(); }

void CrashModel::Stop() { WatchDisk({}); }

bool CrashModel::IsStoreIntoUserFile(std::size_t n) const {
  return n >= 1 && n <= events_.size() && events_[n - 1].kind == DiskEvent::Kind::Write &&
         files_[n - 1] == "ALLUSERS.DAT";
}

std::string CrashModel::NameIn(const std::string& path) const {
  if (path.empty()) return {};
  const fs::path full = fs::absolute(path).lexically_normal();
  if (full.parent_path().string() != folder_) return {};
  return full.filename().string();
}

// The replay of the calls seen, kept from one cut to the next: the cuts are
// asked in order, so that each replays only the calls since the last.
struct CrashModel::Replay {
  std::vector<Inode> inodes;
  std::map<std::string, int> durable_names, live_names;
  std::vector<NameChange> pending;
  std::map<int, int> handles;  // open handle, and its file
  std::size_t applied = 0;     // calls replayed
};

std::vector<CrashModel::State> CrashModel::StatesAfter(std::size_t n, uint32_t seed, int mixes) const {
  if (!replay_ || replay_->applied > n) {
    replay_ = std::make_shared<Replay>();
    for (const auto& [name, bytes] : start_) {
      replay_->durable_names[name] = replay_->live_names[name] = static_cast<int>(replay_->inodes.size());
      replay_->inodes.push_back({bytes, bytes, std::nullopt, std::nullopt});
    }
  }
  Replay& r = *replay_;
  std::vector<Inode>& inodes = r.inodes;
  std::map<std::string, int>& durable_names = r.durable_names;
  std::map<std::string, int>& live_names = r.live_names;
  std::vector<NameChange>& pending = r.pending;
  std::map<int, int>& handles = r.handles;
  for (std::size_t i = r.applied; i < std::min(n, events_.size()); ++i, r.applied = i) {
    const DiskEvent& e = events_[i];
    auto file = [&]() -> Inode* {
      auto found = handles.find(e.handle);
      return found == handles.end() ? nullptr : &inodes[static_cast<std::size_t>(found->second)];
    };
    switch (e.kind) {
      case DiskEvent::Kind::Open: {
        handles.erase(e.handle);
        const std::string name = NameIn(e.path);
        if (name.empty()) break;
        auto found = live_names.find(name);
        if (found != live_names.end()) {
          handles[e.handle] = found->second;
          if (e.mode == OpenMode::CreateOrTruncate) {
            inodes[static_cast<std::size_t>(found->second)].live.clear();
            inodes[static_cast<std::size_t>(found->second)].live_hashes.reset();
          }
        } else if (MayCreate(e.mode)) {
          const int inode = static_cast<int>(inodes.size());
          inodes.push_back({});
          live_names[name] = inode;
          pending.push_back({NameChange::Kind::Create, name, {}, inode});
          handles[e.handle] = inode;
        }
        break;
      }
      case DiskEvent::Kind::Write:
        if (Inode* f = file()) {
          const std::size_t at = static_cast<std::size_t>(e.offset);
          if (f->live.size() < at + e.bytes.size()) f->live.resize(at + e.bytes.size(), '\0');
          std::copy(e.bytes.begin(), e.bytes.end(), f->live.begin() + static_cast<std::ptrdiff_t>(at));
          f->live_hashes.reset();
        }
        break;
      case DiskEvent::Kind::Truncate:
        if (Inode* f = file()) {
          f->live.resize(static_cast<std::size_t>(e.offset), '\0');
          f->live_hashes.reset();
        }
        break;
      case DiskEvent::Kind::Sync:
        if (Inode* f = file()) {
          f->durable = f->live;
          f->durable_hashes = f->live_hashes;
        }
        break;
      case DiskEvent::Kind::Rename: {
        const std::string from = NameIn(e.path), to = NameIn(e.to);
        if (from.empty() || to.empty()) break;
        NameChange change{NameChange::Kind::Rename, from, to, -1};
        Apply(live_names, change);
        pending.push_back(change);
        break;
      }
      case DiskEvent::Kind::Remove: {
        const std::string name = NameIn(e.path);
        if (name.empty()) break;
        NameChange change{NameChange::Kind::Remove, name, {}, -1};
        Apply(live_names, change);
        pending.push_back(change);
        break;
      }
      case DiskEvent::Kind::SyncFolder: {
        const fs::path folder = fs::absolute(e.path.empty() ? std::string(".") : e.path).lexically_normal();
        std::string name = folder.string();
        while (name.size() > 1 && name.back() == '/') name.pop_back();
        if (name != folder_) break;
        for (const NameChange& change : pending) Apply(durable_names, change);
        pending.clear();
        break;
      }
    }
  }

  std::mt19937 random(seed);
  std::vector<State> states;
  // A state is made only once its hashes show it new. A mix is made only of
  // a file whose flushed and written bytes differ; of another it is either.
  auto add = [&](const std::map<std::string, int>& names, int variant) {
    std::map<std::string, std::string> mixed;
    std::size_t first = 0, second = 0;
    for (const auto& [name, inode] : names) {
      Inode& f = inodes[static_cast<std::size_t>(inode)];
      Hashes hashes = Cached(variant == 1 ? f.live_hashes : f.durable_hashes, variant == 1 ? f.live : f.durable);
      if (variant >= 2 && hashes != Cached(f.live_hashes, f.live)) {
        std::string& bytes = mixed[name] = Mixed(f, random);
        hashes = HashesOf(bytes);
      }
      first = first * 31 + std::hash<std::string>{}(name) * 7 + hashes.first;
      second = second * 31 + WordHash(name) * 7 + hashes.second;
    }
    if (!given_.insert({first, second}).second) return;
    State state;
    for (const auto& [name, inode] : names) {
      const Inode& f = inodes[static_cast<std::size_t>(inode)];
      auto made = mixed.find(name);
      state[name] = made != mixed.end() ? std::move(made->second) : variant == 1 ? f.live : f.durable;
    }
    states.push_back(std::move(state));
  };
  std::map<std::string, int> names = durable_names;
  for (std::size_t kept = 0; kept <= pending.size(); ++kept) {
    if (kept > 0) Apply(names, pending[kept - 1]);
    for (int variant = 0; variant < 2 + mixes; ++variant) add(names, variant);
  }
  return states;
}

void CrashModel::Write(const State& state, const std::string& folder) {
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file() && !state.count(entry.path().filename().string())) fs::remove(entry.path());
  }
  // A file that holds its bytes already is left as it is, and one that
  // does not is written over in place, then cut to its length: a recovery
  // run after another changes few of them, and making files afresh (or
  // emptying one, which the file system then flushes on its close) is what
  // costs.
  std::string held;
  for (const auto& [name, bytes] : state) {
    const fs::path path = fs::path(folder) / name;
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) {
      std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      continue;
    }
    if (size == bytes.size()) {
      std::ifstream in(path, std::ios::binary);
      held.resize(bytes.size());
      in.read(held.data(), static_cast<std::streamsize>(held.size()));
      if (in && held == bytes) continue;
    }
    std::fstream(path, std::ios::binary | std::ios::in | std::ios::out)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (size > bytes.size()) fs::resize_file(path, bytes.size());
  }
}

}  // namespace tallyman::testing
