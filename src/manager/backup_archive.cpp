/*
 * Packs a server's saves and settings into a zstd-compressed tar archive, and reads such an
 * archive back to check or unpack it. Writing takes relative paths, hashes each file while copying
 * it to a temporary file, ends the archive with a manifest of sizes and sums, and then renames it
 * into place. Reading hashes what it finds and compares it with the manifest once the last entry
 * is read. libarchive calls back into this code for raw bytes; a callback's I/O error is kept
 * aside and reported instead of libarchive's own text.
 */
#include "manager/backup_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <system_error>

#include "base/atomic_file.h"
#include "base/errno_text.h"
#include "base/platform/file.h"
#include "base/quote.h"

namespace tw::manager {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSavedArks = "ShooterGame/Saved/SavedArks";
constexpr std::string_view kConfigRoot = "ShooterGame/Saved/Config";
// The folder names CollectBackupFiles accepts. The caller's text becomes part of a path, so it
// must equal one of these exactly.
constexpr std::array<std::string_view, 2> kConfigFolders = {"WindowsServer", "LinuxServer"};
constexpr std::array<std::string_view, 2> kSettingsFiles = {"GameUserSettings.ini", "Game.ini"};
// The mode of every file in an archive; the mode on disk is not kept.
constexpr int kEntryMode = 0644;
constexpr int kSha256Bytes = 32;

// A path from UTF-8 text, the encoding of names inside archives.
fs::path utf8Path(std::string_view text) {
  // Going through u8string makes the path type read the bytes as UTF-8 on every platform; a plain
  // string would be read in the native narrow encoding, which on Windows need not be UTF-8.
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string utf8Text(const fs::path& path) {
  // The generic form separates parts with '/' on Windows too, as safeRelativePath and the names in
  // the archive need.
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

// A relative path that stays below the folder it is joined to: no leading
// '/', no drive or stream (':'), no '\', and no empty, "." or ".." part.
bool safeRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  if (path.find_first_of("\\:") != std::string_view::npos) return false;
  size_t start = 0;
  // The test is <= so that a trailing slash is seen: in "a/b/" (size 4) the last slash moves start
  // to 4, the part there is empty and the path is refused. For "a/b" start goes from 2 to 4, past
  // size 3, and the loop ends.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// A running SHA-256 (OpenSSL's EVP interface).
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void Update(const void* data, size_t n) { EVP_DigestUpdate(ctx_.get(), data, n); }
  // The sum in lowercase hex.
  std::string Hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &len);
    std::string out;
    out.reserve(2 * kSha256Bytes);
    // Two digits per byte keep the leading zero: 10 becomes "0a", so 32 bytes give 64 characters.
    for (unsigned int i = 0; i < len; ++i)
      fmt::format_to(std::back_inserter(out), "{:02x}", digest[i]);
    return out;
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

struct ArchiveFree {
  void operator()(archive* a) const { archive_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using EntryPtr = std::unique_ptr<archive_entry, EntryFree>;

// libarchive's text for its last error, in Tidewatch's lower-case form.
std::string archiveText(archive* a) {
  const char* text = archive_error_string(a);
  return LowerFirst(text != nullptr ? text : "unknown archive error");
}

// ---- Collecting -----------------------------------------------------------

// Whether `path` (which exists) resolves to a place inside `root` (canonical).
bool resolvesInside(const fs::path& path, const fs::path& root) {
  std::error_code ec;
  // canonical follows every link in the path, so the comparison is between real places. It fails
  // for a link that leads nowhere, which counts as outside.
  const fs::path target = fs::canonical(path, ec);
  if (ec) return false;
  const fs::path rel = target.lexically_relative(root);
  // With root /srv/ark, the target /srv/ark/x gives "x" and is inside, while /srv/arkold gives
  // "../arkold" and is not. A plain comparison of text prefixes would take the second for inside.
  // An empty result means that no relative path exists.
  return !rel.empty() && *rel.begin() != "..";
}

// The kind of what is at `path` once links inside `root` are followed:
// regular, directory, or none for anything else (missing, a link leading
// out of the root or nowhere, a device).
fs::file_type kindInside(const fs::path& path, const fs::path& root) {
  std::error_code ec;
  // symlink_status looks at the link itself, where status would follow it before resolvesInside
  // had its say.
  const fs::file_status own = fs::symlink_status(path, ec);
  if (ec) return fs::file_type::none;
  if (fs::is_symlink(own)) {
    if (!resolvesInside(path, root)) return fs::file_type::none;
    const fs::file_type target = fs::status(path, ec).type();
    return ec ? fs::file_type::none : target;
  }
  return own.type();
}

// Appends the regular files below install/rel to `out`, named relative to `install`. `root` is the
// canonical form of `install` and serves only for judging links. A missing folder adds nothing and
// is no error, so a server without saves can still be backed up.
Status collectTree(const fs::path& install, const fs::path& root, std::string_view rel,
                   std::vector<std::string>& out) {
  const fs::path dir = install / utf8Path(rel);
  if (kindInside(dir, root) != fs::file_type::directory) return Status();
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  // The iterator does not descend into linked folders, as follow_directory_symlink is not set; a
  // link to a regular file inside the root is taken under the link's own name. An error of
  // increment ends the loop and is reported below it, so a half-read folder does not pass for a
  // complete list.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (kindInside(it->path(), root) != fs::file_type::regular) continue;
    out.push_back(utf8Text(it->path().lexically_relative(install)));
  }
  if (ec) return Errorf("read folder {}: {}", dir.string(), LowerFirst(ec.message()));
  return Status();
}

// ---- Writing --------------------------------------------------------------

// Where the archive's bytes go: the temporary file, remembering the first
// failure for the error text.
struct Sink {
  platform::File* file = nullptr;
  Status err;
};

// libarchive's write callback: returns the number of bytes taken, or -1 to make the running
// libarchive call fail. The cause stays in the sink, where ArchiveWriter::failure finds it.
la_ssize_t writeToSink(archive*, void* data, const void* buf, size_t n) {
  auto* sink = static_cast<Sink*>(data);
  Status st = sink->file->WriteAll(std::string_view(static_cast<const char*>(buf), n));
  if (!st.ok()) {
    sink->err = std::move(st);
    return -1;
  }
  return static_cast<la_ssize_t>(n);
}

// Writes the tar stream. Call Open first, then for each file Begin and as many Write calls as add
// up to the size given, and Close last. The path and the sink are held by reference and must
// outlive the writer, since freeing an archive that was not closed can still write to the sink.
class ArchiveWriter {
 public:
  ArchiveWriter(const fs::path& tmp, Sink& sink) : tmp_(tmp), sink_(sink) {}

  Status Open() {
    a_.reset(archive_write_new());
    if (!a_) return Errorf("write {}: out of memory", tmp_.string());
    const std::string level = std::to_string(kBackupZstdLevel);
    // The order matters: format, filter and options must be set before open2 starts the stream. A
    // last block of 1 byte means no padding, so the file ends where the compressed data ends.
    if (archive_write_set_format_pax_restricted(a_.get()) != ARCHIVE_OK ||
        archive_write_add_filter_zstd(a_.get()) != ARCHIVE_OK ||
        archive_write_set_filter_option(a_.get(), "zstd", "compression-level", level.c_str()) !=
            ARCHIVE_OK ||
        archive_write_set_bytes_in_last_block(a_.get(), 1) != ARCHIVE_OK ||
        archive_write_open2(a_.get(), &sink_, nullptr, writeToSink, nullptr, nullptr) !=
            ARCHIVE_OK) {
      return failure();
    }
    return Status();
  }

  // Starts one regular file of `size` bytes.
  Status Begin(std::string_view name, int64_t size, WallTime time) {
    EntryPtr entry(archive_entry_new());
    const std::string text(name);
    archive_entry_set_pathname_utf8(entry.get(), text.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), kEntryMode);
    archive_entry_set_size(entry.get(), size);
    // Rounding down keeps the fraction from being negative for times before 1970: 1.25 seconds
    // before the epoch becomes second -2 plus 0.75.
    const auto secs = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch());
    archive_entry_set_mtime(entry.get(), secs.count(),
                            static_cast<long>((time.time_since_epoch() - secs).count()));
    if (archive_write_header(a_.get(), entry.get()) != ARCHIVE_OK) return failure();
    return Status();
  }

  Status Write(const char* data, size_t n) {
    if (archive_write_data(a_.get(), data, n) != static_cast<la_ssize_t>(n)) return failure();
    return Status();
  }

  // Flushes what tar and zstd still hold into the sink, so errors can first show up here.
  Status Close() {
    if (archive_write_close(a_.get()) != ARCHIVE_OK) return failure();
    return Status();
  }

 private:
  Status failure() {
    // The sink's error comes first, since it names the real cause, such as a full disk; libarchive
    // knows only that its callback failed.
    if (!sink_.err.ok()) return sink_.err;
    return Errorf("write {}: {}", tmp_.string(), archiveText(a_.get()));
  }

  const fs::path& tmp_;
  Sink& sink_;
  ArchivePtr a_;
};

// Copies one file into the archive in blocks, hashing it on the way. nullopt
// (no error) for a file that is gone.
Result<std::optional<BackupFile>> addFile(ArchiveWriter& writer, const fs::path& root,
                                          const std::string& rel, WallTime time,
                                          std::vector<char>& block) {
  const fs::path path = root / utf8Path(rel);
  auto file = platform::File::OpenRead(path);
  if (!file) {
    // A server may delete a file between the collecting and this open. Such a file is left out of
    // both the archive and the manifest, so the two still agree.
    if (file.error().IsNotFound()) return std::optional<BackupFile>();
    return file.error();
  }
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return Errorf("open {}: not a regular file", path.string());
  // The tar header goes before the data and carries the size, so the size is fixed here and the
  // copy below must match it exactly.
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) return Errorf("read {}: {}", path.string(), LowerFirst(ec.message()));
  if (Status st = writer.Begin(rel, static_cast<int64_t>(size), time); !st.ok()) return st;
  Sha256 sum;
  uintmax_t copied = 0;
  for (;;) {
    auto read = file->Read(std::span<char>(block));
    if (!read) return read.error();
    const size_t n = *read;
    if (n == 0) break;
    copied += n;
    // A file that grew stops the copy before the surplus block is written: with size 100 and 120
    // bytes read, copied is 120 and the check after the loop fails. A file that shrank ends with
    // copied below size and fails there too.
    if (copied > size) break;
    sum.Update(block.data(), n);
    if (Status st = writer.Write(block.data(), n); !st.ok()) return st;
  }
  if (copied != size) return Errorf("{}: changed size while it was read", path.string());
  return std::optional<BackupFile>(BackupFile{rel, static_cast<int64_t>(size), sum.Hex()});
}

// Applies the rules the reader applies to entry names, before anything is written, so that no
// archive is made that ArchiveReader would refuse for a name. The manifest's name is reserved
// because the reader would take such a file for the manifest.
Status checkNames(const std::vector<std::string>& files) {
  for (const std::string& rel : files) {
    if (!safeRelativePath(rel))
      return Errorf("backup file {}: not a safe relative path", Quote(rel));
    if (rel == kBackupManifestName) return Errorf("backup file {}: reserved name", Quote(rel));
  }
  return Status();
}

// Writes the whole archive to `tmp` and fills about.files with what was really copied, replacing
// any list the caller passed. The writer is declared after the file and the sink, and so is
// destroyed before them.
Status writeArchive(const fs::path& tmp, const fs::path& root,
                    const std::vector<std::string>& files, BackupManifest& about) {
  auto file = platform::File::OpenTruncate(tmp);
  if (!file) return file.error();
  Sink sink{.file = &*file, .err = Status()};
  ArchiveWriter writer(tmp, sink);
  if (Status st = writer.Open(); !st.ok()) return st;
  std::vector<char> block(kBackupBlockBytes);
  about.files.clear();
  for (const std::string& rel : files) {
    auto added = addFile(writer, root, rel, about.time, block);
    if (!added) return added.error();
    if (added->has_value()) about.files.push_back(std::move(**added));
  }
  // The manifest goes last because its sizes and sums are known only after the files have been
  // copied.
  const std::string manifest = json::Marshal(about, json::Indent::kOne);
  if (Status st =
          writer.Begin(kBackupManifestName, static_cast<int64_t>(manifest.size()), about.time);
      !st.ok())
    return st;
  if (Status st = writer.Write(manifest.data(), manifest.size()); !st.ok()) return st;
  // Close pushes the last compressed bytes into the file, so Sync must come after it. Syncing
  // before the caller's rename keeps a crash from leaving the final name on incomplete data.
  if (Status st = writer.Close(); !st.ok()) return st;
  if (Status st = file->Sync(); !st.ok()) return st;
  return file->Close();
}

// ---- Reading --------------------------------------------------------------

// Where the archive's bytes come from: the archive file, read in blocks.
struct Source {
  platform::File* file = nullptr;
  Status err;
  // Owned here rather than by the callback, because libarchive goes on reading from the block
  // after readFromSource has returned, until it asks for the next one.
  std::vector<char> block = std::vector<char>(kBackupBlockBytes);
};

// libarchive's read callback: hands over the next block and its length. 0 means the end of the
// file, -1 an error whose cause stays in the source.
la_ssize_t readFromSource(archive*, void* data, const void** buf) {
  auto* source = static_cast<Source*>(data);
  auto n = source->file->Read(std::span<char>(source->block));
  if (!n) {
    source->err = n.error();
    return -1;
  }
  *buf = source->block.data();
  return static_cast<la_ssize_t>(*n);
}

// What was found of one file while reading.
struct Seen {
  int64_t size = 0;
  std::string sha256;
};

// Reads an archive entry by entry, hashing every file and, when `into` is
// set, writing it below that folder.
class ArchiveReader {
 public:
  ArchiveReader(const fs::path& archive, const fs::path* into) : path_(archive), into_(into) {}

  Result<BackupManifest> Run() {
    auto file = platform::File::OpenRead(path_);
    if (!file) return file.error();
    // Points at a local of Run, so the archive may be read only while Run is active.
    source_.file = &*file;
    a_.reset(archive_read_new());
    if (!a_) return Errorf("read {}: out of memory", path_.string());
    if (archive_read_support_filter_zstd(a_.get()) != ARCHIVE_OK ||
        archive_read_support_format_tar(a_.get()) != ARCHIVE_OK ||
        archive_read_open(a_.get(), &source_, nullptr, readFromSource, nullptr) != ARCHIVE_OK) {
      return Wrap(path_.string(), failure());
    }
    if (Status st = readEntries(); !st.ok()) return Wrap(path_.string(), st);
    if (Status st = compare(); !st.ok()) return Wrap(path_.string(), st);
    // Moves the manifest out, which leaves the reader spent: use one reader for one Run.
    return std::move(*manifest_);
  }

 private:
  Status failure() {
    if (!source_.err.ok()) return source_.err;
    return Error(archiveText(a_.get()));
  }

  Status readEntries() {
    for (;;) {
      archive_entry* entry = nullptr;
      const int rc = archive_read_next_header(a_.get(), &entry);
      if (rc == ARCHIVE_EOF) return Status();
      // Warnings count as failures too; only a header read without any complaint is accepted.
      if (rc != ARCHIVE_OK) return failure();
      if (Status st = readEntry(entry); !st.ok()) return st;
    }
  }

  // The name as UTF-8, or its raw bytes when libarchive cannot convert it. An entry without a name
  // gives "", which safeRelativePath refuses.
  static std::string entryName(archive_entry* entry) {
    const char* name = archive_entry_pathname_utf8(entry);
    if (name == nullptr) name = archive_entry_pathname(entry);
    return name != nullptr ? name : "";
  }

  Status readEntry(archive_entry* entry) {
    const std::string name = entryName(entry);
    // A tar hard link can be reported as a regular file, so it is asked for separately. Links,
    // folders and devices all end the reading with an error.
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) {
      return Errorf("{}: not a regular file", name);
    }
    // Must come before the name is joined to the target folder: joining an absolute path would
    // replace the folder, and ".." would climb out of it.
    if (!safeRelativePath(name)) return Errorf("{}: not a safe relative path", Quote(name));
    if (name == kBackupManifestName) return readManifest();
    // A second entry of the same name would overwrite the first on disk and in seen_, so only one
    // of the two would be compared.
    if (seen_.contains(name)) return Errorf("{}: more than once", name);
    if (into_ == nullptr) return hashEntry(name, nullptr);
    const fs::path out = *into_ / utf8Path(name);
    if (Status st = MakeDirs(out.parent_path()); !st.ok()) return st;
    auto file = platform::File::OpenTruncate(out);
    if (!file) return file.error();
    if (Status st = hashEntry(name, &*file); !st.ok()) return st;
    return file->Close();
  }

  // Reads one file's data, hashing it and writing it to `out` when set.
  Status hashEntry(const std::string& name, platform::File* out) {
    Sha256 sum;
    int64_t size = 0;
    for (;;) {
      const la_ssize_t n = archive_read_data(a_.get(), block_.data(), block_.size());
      if (n < 0) return failure();
      if (n == 0) break;
      sum.Update(block_.data(), static_cast<size_t>(n));
      size += n;
      if (out != nullptr) {
        if (Status st = out->WriteAll(std::string_view(block_.data(), static_cast<size_t>(n)));
            !st.ok()) {
          return st;
        }
      }
    }
    seen_[name] = Seen{size, sum.Hex()};
    return Status();
  }

  Status readManifest() {
    if (manifest_) return Errorf("{}: more than once", kBackupManifestName);
    std::string text;
    for (;;) {
      const la_ssize_t n = archive_read_data(a_.get(), block_.data(), block_.size());
      if (n < 0) return failure();
      if (n == 0) break;
      text.append(block_.data(), static_cast<size_t>(n));
      // Checked after every block, so an oversized manifest is given up at most one block past the
      // limit instead of being held in memory whole.
      if (text.size() > kMaxBackupManifestBytes) {
        return Errorf("{}: larger than {} bytes", kBackupManifestName, kMaxBackupManifestBytes);
      }
    }
    BackupManifest manifest;
    if (Status st = json::Unmarshal(text, manifest); !st.ok()) {
      return Wrap(kBackupManifestName, st);
    }
    // Being set also marks the manifest as seen, for the duplicate check above and for compare.
    manifest_ = std::move(manifest);
    return Status();
  }

  // The files found against the manifest's list.
  Status compare() {
    if (!manifest_) return Errorf("no {}", kBackupManifestName);
    // The keys are views into the manifest's own strings, so its list must not change while this
    // map is in use.
    std::map<std::string_view, const BackupFile*> listed;
    for (const BackupFile& f : manifest_->files) listed[f.path] = &f;
    for (const auto& [name, seen] : seen_) {
      if (!listed.contains(name)) return Errorf("{}: not in the manifest", name);
    }
    for (const BackupFile& f : manifest_->files) {
      auto it = seen_.find(f.path);
      if (it == seen_.end()) return Errorf("{}: missing", f.path);
      if (it->second.size != f.size) {
        return Errorf("{}: {} bytes, the manifest says {}", f.path, it->second.size, f.size);
      }
      if (it->second.sha256 != f.sha256)
        return Errorf("{}: sha-256 differs from the manifest", f.path);
    }
    return Status();
  }

  const fs::path& path_;
  // Null when the archive is only checked, otherwise the folder to write below.
  const fs::path* into_;
  Source source_;
  ArchivePtr a_;
  std::vector<char> block_ = std::vector<char>(kBackupBlockBytes);
  // Files found so far by name; the manifest itself is not among them.
  std::map<std::string, Seen, std::less<>> seen_;
  std::optional<BackupManifest> manifest_;
};

}  // namespace

Result<std::vector<std::string>> CollectBackupFiles(const fs::path& install_dir,
                                                    std::string_view config_folder) {
  if (std::find(kConfigFolders.begin(), kConfigFolders.end(), config_folder) ==
      kConfigFolders.end()) {
    return Errorf("config folder {}: use WindowsServer or LinuxServer", Quote(config_folder));
  }
  std::error_code ec;
  // Links are judged against the canonical folder, because resolvesInside compares canonical
  // paths; an installation folder that is itself a link would otherwise seem to hold only outside
  // files.
  const fs::path root = fs::canonical(install_dir, ec);
  if (ec || !fs::is_directory(root, ec)) {
    return Errorf("installation folder {}: not a folder", install_dir.string());
  }
  std::vector<std::string> out;
  if (Status st = collectTree(install_dir, root, kSavedArks, out); !st.ok()) return st;
  for (std::string_view file : kSettingsFiles) {
    const std::string rel = fmt::format("{}/{}/{}", kConfigRoot, config_folder, file);
    // Settings files are optional: one that is missing, or a link leading out of the installation,
    // is left out without an error.
    if (kindInside(install_dir / utf8Path(rel), root) == fs::file_type::regular) out.push_back(rel);
  }
  // Folder iteration has no fixed order; sorting gives the same files the same order in each
  // archive.
  std::sort(out.begin(), out.end());
  return out;
}

Result<BackupManifest> WriteBackup(const fs::path& archive, const fs::path& root,
                                   const std::vector<std::string>& files, BackupManifest about) {
  if (Status st = checkNames(files); !st.ok()) return st;
  fs::path tmp = archive;
  // The temporary file lies beside the archive, so the rename stays within one folder and an
  // existing archive keeps its content until the new one is complete.
  tmp += ".tmp";
  Status st = writeArchive(tmp, root, files, about);
  // The rename runs only after a successful write. Either failure leads to the removal below,
  // whose own error is ignored so that the first one is returned.
  if (int err = st.ok() ? platform::MoveFileOver(tmp, archive) : 0; err != 0) {
    st = Errorf("rename {} {}: {}", tmp.string(), archive.string(), ErrnoText(err));
  }
  if (!st.ok()) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return st;
  }
  fs::path dir = archive.parent_path();
  // An archive given as a bare file name has an empty parent path, which means the current folder.
  if (dir.empty()) dir = ".";
  // The rename is a change to the folder, so the folder is synced as well as the file.
  platform::SyncFolder(dir);
  return about;
}

Result<BackupManifest> VerifyBackup(const fs::path& archive) {
  return ArchiveReader(archive, nullptr).Run();
}

Result<BackupManifest> ExtractBackup(const fs::path& archive, const fs::path& into_dir) {
  if (Status st = MakeDirs(into_dir); !st.ok()) return st;
  std::error_code ec;
  // Extraction truncates files that exist under the same name, so it starts only in an empty
  // folder; one that MakeDirs has just made passes.
  if (!fs::is_empty(into_dir, ec) || ec) return Errorf("into {}: not empty", into_dir.string());
  // Files are written while the archive is read and compared with the manifest only at the end, so
  // the folder's content counts as verified only when this returns without an error.
  return ArchiveReader(archive, &into_dir).Run();
}

}  // namespace tw::manager
