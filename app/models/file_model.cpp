/*
 * Turns the core's JSON listings into sorted directories, computes paths for Windows and POSIX
 * sides, and routes file events to whoever waits for them. A remote read sends a request and parks
 * a promise in FileFetcher under its path or act id; receiveFileDir later parses the listing and
 * completes that promise. FileModel owns the fetcher, the job controller and the two side
 * controllers, and settles overwrite questions one by one. Its coroutines hold the object through
 * a QPointer and test it again after an await before using it, since the session can close
 * meanwhile.
 */
#include "models/file_model.h"

#include <QDebug>
#include <QTimer>
#include <algorithm>

#include "bridge/kestrune_impl.h"
#include "kestrune/json_depth.h"
#include "models/event_fields.h"
#include "models/ffi.h"
#include "models/file_controller.h"
#include "models/file_jobs.h"
#include "models/session_ui.h"
#include "runtime/errors.h"
#include "runtime/task.h"

namespace kestrune {

using json = nlohmann::json;

namespace {

void logLine(const QString& s) { qDebug().noquote() << s; }

// Returns a reference into the given object, so that object must outlive the result.
const json& member(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) throw std::runtime_error(std::string("missing \"") + key + "\"");
  return *it;
}
int64_t intMember(const json& o, const char* key) {
  const json& v = member(o, key);
  // A value written with a fraction, even 3.0, is refused here.
  if (!v.is_number_integer()) throw std::runtime_error(std::string("\"") + key + "\" is not an integer");
  return event::clampedNumber(v, INT64_MIN, INT64_MAX, key);
}
QString textMember(const json& o, const char* key) {
  const json& v = member(o, key);
  if (!v.is_string()) throw std::runtime_error(std::string("\"") + key + "\" is not a text");
  return QString::fromStdString(v.get<std::string>());
}

// Listings come from the core: their nesting is bounded like every core text.
json parseText(const QString& text) { return parseJson(text.toStdString()); }

// A backslash is an ordinary name character on POSIX and separates components on Windows only.
bool isSep(QChar c, bool win) { return c == u'/' || (win && c == u'\\'); }

// "/" on POSIX; "C:\", "C:" or a bare separator on Windows.
int rootLength(const QString& p, bool win) {
  if (p.isEmpty()) return 0;
  if (!win) return p[0] == u'/' ? 1 : 0;
  // "C:\dir" gives 3, while "C:" and "C:dir" give 2, as the separator belongs to the root only
  // when it is there.
  if (p.size() >= 2 && p[0].isLetter() && p[1] == u':') return p.size() >= 3 && isSep(p[2], true) ? 3 : 2;
  return isSep(p[0], true) ? 1 : 0;
}

// The root and the components with "." dropped and ".." applied.
QStringList normalizedParts(const QString& path, bool win) {
  QStringList parts = PathUtil::split(path, win);
  QStringList out;
  const bool rooted = rootLength(path, win) > 0;
  for (int i = 0; i < parts.size(); ++i) {
    const QString& p = parts[i];
    if (i == 0 && rooted) {
      out.append(p);
    } else if (p == QLatin1String(".")) {
    } else if (p == QLatin1String("..")) {
      // A ".." removes the component before it but never the root: "/../a" becomes "/" and "a".
      // Without a root there may be nothing left to remove, so "a/../../b" becomes ".." and "b".
      if (out.size() > (rooted ? 1 : 0) && out.last() != QLatin1String(".."))
        out.removeLast();
      else if (!rooted)
        out.append(p);
    } else {
      out.append(p);
    }
  }
  return out;
}

bool samePart(const QString& a, const QString& b, bool win) {
  if (!win) return a == b;
  // Roots are compared here too, and "C:/" must equal "c:\", so the slash kind and the letter case
  // are both evened out.
  QString x = a, y = b;
  x.replace(u'/', u'\\');
  y.replace(u'/', u'\\');
  return x.compare(y, Qt::CaseInsensitive) == 0;
}

// Sorts by a text key made once per entry (not once per comparison).
template <class KeyFn>
void sortByKey(QList<EntryPtr>& list, KeyFn key) {
  std::vector<std::pair<QString, EntryPtr>> keyed;
  keyed.reserve(size_t(list.size()));
  for (const auto& e : list) keyed.emplace_back(key(*e), e);
  // Compares the keys alone. std::sort is not stable, so entries with equal keys come out in no
  // fixed order.
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (qsizetype i = 0; i < list.size(); ++i) list[i] = std::move(keyed[size_t(i)].second);
}

QString extension(const QString& name) {
  const QString lower = name.toLower();
  const int dot = lower.lastIndexOf(u'.');
  // "a.tar.GZ" gives "gz". A name without a dot is its own key, so "Makefile" sorts as "makefile"
  // among the extensions.
  return dot < 0 ? lower : lower.mid(dot + 1);
}

}  // namespace

// Lets handlers read a field the same way whether it was sent as text, number or boolean. Null, a
// list and an object count as missing.
std::optional<QString> eventText(const json& e, const char* key) {
  auto it = e.find(key);
  if (it == e.end()) return std::nullopt;
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  // Tested before the general number case, which also matches integers and would lose digits of
  // large ones in a double.
  if (it->is_number_integer()) return QString::number(it->get<int64_t>());
  if (it->is_number()) return QString::number(it->get<double>());
  if (it->is_boolean()) return QString::fromLatin1(it->get<bool>() ? "true" : "false");
  return std::nullopt;
}

// The multiplication relies on fromJson having bounded the seconds.
QDateTime Entry::lastModified() const { return QDateTime::fromMSecsSinceEpoch(modifiedSeconds * 1000); }

QString sortByText(SortBy s) {
  switch (s) {
    case SortBy::name: return QStringLiteral("Name");
    case SortBy::type: return QStringLiteral("Type");
    case SortBy::modified: return QStringLiteral("Modified");
    case SortBy::size: return QStringLiteral("Size");
  }
  return {};
}

// ---------------------------------------------------------------- FileDirectory

FileDirectory FileDirectory::fromJson(const json& j) {
  // One malformed entry throws and rejects the whole listing, so a caller never gets part of a
  // folder. Entry paths stay empty until format fills them in.
  if (!j.is_object()) throw std::runtime_error("a listing is not an object");
  FileDirectory d;
  d.id = int(intMember(j, "id"));
  d.path = textMember(j, "path");
  const json& list = member(j, "entries");
  if (!list.is_array()) throw std::runtime_error("\"entries\" is not a list");
  for (const auto& item : list) {
    if (!item.is_object()) throw std::runtime_error("an entry is not an object");
    auto e = std::make_shared<Entry>();
    e->kind = int(intMember(item, "entry_type"));
    // A peer's numbers are clamped before they are multiplied or summed.
    e->modifiedSeconds = std::clamp(intMember(item, "modified_time"), event::kMinEpochSeconds, event::kMaxEpochSeconds);
    e->name = textMember(item, "name");
    // A negative size becomes 0, so later sums cannot go down.
    e->size = std::clamp(intMember(item, "size"), int64_t(0), event::kMaxByteCount);
    d.entries.append(std::move(e));
  }
  return d;
}

namespace {

// A listing's id, path and entry count, read without building it; stops past the bound.
class ListingShape : public nlohmann::json_sax<json> {
 public:
  // An id outside the int range is ignored and leaves 0, which the fetcher treats as a listing
  // known by its path.
  int id = 0;
  QString path;
  int entries = 0;
  bool over = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t v) override {
    if (depth_ == 1 && key_ == "id" && v >= INT32_MIN && v <= INT32_MAX) id = int(v);
    return true;
  }
  // The parser reports non-negative integers here and negative ones through number_integer, so
  // both have to look for the id.
  bool number_unsigned(number_unsigned_t v) override {
    if (depth_ == 1 && key_ == "id" && v <= uint64_t(INT32_MAX)) id = int(v);
    return true;
  }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t& v) override {
    if (depth_ == 1 && key_ == "path") path = QString::fromStdString(v);
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    // The top object is depth 1 and the "entries" list depth 2, so an object starting at depth 2
    // is one entry. Objects nested inside an entry start deeper and are not counted.
    if (depth_ == 2 && inEntries_ && ++entries > kMaxListingEntries) over = true;
    return open();
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    // key_ changes at depth 1 only, so it still names the top-level member whose value starts
    // here.
    if (depth_ == 1 && key_ == "entries") inEntries_ = true;
    return open();
  }
  bool end_array() override {
    if (depth_ == 2) inEntries_ = false;
    return close();
  }
  bool key(string_t& k) override {
    if (depth_ == 1) key_ = k;
    return true;
  }
  // Malformed text just ends the scan; the full parse in fromJsonText reports it.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Returning false makes the parser stop. Too many entries set the over flag first; nesting past
  // 512 levels does not, which leaves that verdict to parseJson.
  bool open() { return !over && ++depth_ <= 512; }
  bool close() {
    --depth_;
    return true;
  }
  int depth_ = 0;
  bool inEntries_ = false;
  std::string key_;
};

// The exception carries id and path so that receiveFileDir can end the read that waits for this
// listing.
[[noreturn]] void refuseListing(int id, const QString& path, const QString& why) {
  throw ListingTooLarge(id, path, QStringLiteral("The folder %1 is not shown: %2").arg(path, why));
}

}  // namespace

FileDirectory FileDirectory::fromJsonText(const QString& text) {
  // Checked before the text is converted or scanned, so an oversized one costs no further memory.
  // Nothing has been read yet, hence the id 0 and the empty path.
  if (text.size() > kMaxListingText) refuseListing(0, QString(), QStringLiteral("its listing is larger than 64 MiB"));
  const std::string utf8 = text.toStdString();
  ListingShape shape;
  (void)json::sax_parse(utf8, &shape, json::input_format_t::json, false);
  // The scan comes first because building the tree for a huge folder is the expensive step. Its id
  // and path hold what was read up to the stop.
  if (shape.over)
    refuseListing(shape.id, shape.path, QStringLiteral("it holds more than %1 entries").arg(kMaxListingEntries));
  return fromJson(parseJson(utf8));
}

void FileDirectory::format(bool isWindows, std::optional<SortBy> sort) {
  // Listings carry bare names; the full path is derived from the directory's own path, which
  // therefore has to be set first.
  for (auto& e : entries) e->path = PathUtil::join(path, e->name, isWindows);
  if (sort) changeSortStyle(*sort);
}

void FileDirectory::changeSortStyle(SortBy sort, bool ascending) {
  QList<EntryPtr> dirs, files;
  // Sorting by time mixes folders and files, while the other orders keep folders in front.
  // "Ascending" means newest first here, and likewise largest first for sizes.
  if (sort == SortBy::modified) {
    QList<EntryPtr> all = entries;
    std::sort(all.begin(), all.end(), [](const EntryPtr& a, const EntryPtr& b) {
      return a->modifiedSeconds > b->modifiedSeconds;
    });
    if (!ascending) std::reverse(all.begin(), all.end());
    entries = all;
    return;
  }
  // Kinds below 4 go into the folder group. That group is sorted by name whichever key was chosen
  // for the files.
  for (const auto& e : entries) (e->kind < 4 ? dirs : files).append(e);
  sortByKey(dirs, [](const Entry& e) { return e.name.toLower(); });
  switch (sort) {
    case SortBy::name: sortByKey(files, [](const Entry& e) { return e.name.toLower(); }); break;
    case SortBy::type: sortByKey(files, [](const Entry& e) { return extension(e.name); }); break;
    case SortBy::size:
      std::sort(files.begin(), files.end(), [](const EntryPtr& a, const EntryPtr& b) { return a->size > b->size; });
      break;
    case SortBy::modified: break;
  }
  if (!ascending) {
    // Each group is reversed on its own, so folders stay ahead of files in descending order too.
    std::reverse(dirs.begin(), dirs.end());
    std::reverse(files.begin(), files.end());
  }
  entries = dirs + files;
}

// ---------------------------------------------------------------- PathUtil

QString PathUtil::join(const QString& a, const QString& b, bool win) {
  if (b.isEmpty()) return a;
  // A second path with its own root replaces the first: "/a" joined with "/b" gives "/b".
  if (a.isEmpty() || rootLength(b, win) > 0) return b;
  // Keeps the separator from being doubled, so "C:\" and "x" give "C:\x".
  if (isSep(a.back(), win)) return a + b;
  return a + (win ? u'\\' : u'/') + b;
}

// Empty components vanish, so "/a//b/" gives "/", "a" and "b". The root is one item with its
// separator; "." and ".." are kept for normalizedParts to resolve.
QStringList PathUtil::split(const QString& path, bool win) {
  QStringList out;
  const int root = rootLength(path, win);
  if (root > 0) out.append(path.left(root));
  QString cur;
  for (int i = root; i < path.size(); ++i) {
    if (isSep(path[i], win)) {
      if (!cur.isEmpty()) out.append(cur);
      cur.clear();
    } else {
      cur.append(path[i]);
    }
  }
  if (!cur.isEmpty()) out.append(cur);
  return out;
}

// Trailing separators are ignored first: "/a/b/" is cut to "/a/b" and then gives "/a". The root is
// its own parent, and a bare name such as "a" gives ".".
QString PathUtil::dirname(const QString& path, bool win) {
  const int root = rootLength(path, win);
  int end = int(path.size());
  while (end > root && isSep(path[end - 1], win)) --end;
  if (end <= root) return root > 0 ? path.left(root) : QStringLiteral(".");
  int sep = end - 1;
  while (sep >= root && !isSep(path[sep], win)) --sep;
  // No separator was found behind the root, so the parent is the root itself: "/a" gives "/".
  if (sep < root) return root > 0 ? path.left(root) : QStringLiteral(".");
  while (sep > root && isSep(path[sep - 1], win)) --sep;
  return sep <= root ? path.left(root) : path.left(sep);
}

// Applies the rules of the side that will hold the name. POSIX forbids just the slash and the zero
// character, so "a:b" passes there and fails on Windows.
bool PathUtil::validName(const QString& name, bool win) {
  if (name.isEmpty()) return false;
  if (win) {
    static const QString bad = QStringLiteral("<>:/\\|?*\"");
    return std::none_of(name.begin(), name.end(), [](QChar c) { return bad.contains(c); });
  }
  return !name.contains(u'/') && !name.contains(QChar(0));
}

// Stricter than validName: the name must be a single plain component on either system. "a\b" is a
// valid POSIX name but is refused, as a Windows side would read it as two components.
bool PathUtil::safeName(const QString& name, bool win) {
  return validName(name, win) && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(u'/') && !name.contains(u'\\') && !name.contains(QChar(0));
}

QStringList PathUtil::relativeParts(const QString& path, const QString& dir, bool win) {
  const QStringList a = normalizedParts(path, win), b = normalizedParts(dir, win);
  // A rooted and an unrooted path have no common start, so the answer is a lone "..", meaning
  // outside the directory. Different roots such as C: and D: end the same way below.
  if ((rootLength(path, win) > 0) != (rootLength(dir, win) > 0)) return {QStringLiteral("..")};
  int k = 0;
  while (k < a.size() && k < b.size() && samePart(a[k], b[k], win)) ++k;
  if (k == 0 && !a.isEmpty() && !b.isEmpty() && rootLength(path, win) > 0) return {QStringLiteral("..")};
  // One step up for each directory component that is not shared, then the rest of the path:
  // "/a/b/c" seen from "/a/x" gives "..", "b" and "c".
  QStringList out;
  for (int i = k; i < b.size(); ++i) out.append(QStringLiteral(".."));
  for (int i = k; i < a.size(); ++i) out.append(a[i]);
  return out;
}

QString PathUtil::getOtherSidePath(const QString& thisDir, const QString& path, bool thisIsWindows,
                                   const QString& otherDir, bool otherIsWindows) {
  QString out = otherDir;
  for (const QString& part : relativeParts(path, thisDir, thisIsWindows)) out = join(out, part, otherIsWindows);
  return out;
}

// ---------------------------------------------------------------- FileFetcher

namespace {

template <class K, class T>
Future<T> registerIn(QObject* owner, QMap<K, std::shared_ptr<Promise<T>>>& table, const K& key, const char* duplicate,
                     const char* timeout) {
  // A second wait for the same key fails by itself and leaves the first one in place.
  if (table.contains(key)) return Future<T>::failed(std::make_exception_ptr(std::runtime_error(duplicate)));
  auto p = std::make_shared<Promise<T>>();
  table.insert(key, p);
  // The timer works on the table through a plain pointer. That holds because the table is a member
  // of the owner, and Qt drops the timer call once the owner is destroyed.
  auto* t = &table;
  const std::string text = timeout;
  QTimer::singleShot(FileFetcher::kTimeoutMs, owner, [t, key, p, text] {
    auto it = t->find(key);
    // The key may have been completed and registered again since, so the entry is erased only if
    // it is still this promise.
    if (it != t->end() && it.value() == p) t->erase(it);
    if (!p->isCompleted()) p->rejectWith(std::runtime_error(text));
  });
  return p->future();
}

template <class K, class T>
std::shared_ptr<Promise<T>> takeFrom(QMap<K, std::shared_ptr<Promise<T>>>& table, const K& key) {
  // Removes the promise before the caller settles it, which frees the key for the next read. Null
  // means that nobody is waiting, for example after a timeout.
  auto it = table.find(key);
  if (it == table.end()) return nullptr;
  auto p = it.value();
  table.erase(it);
  return p;
}

}  // namespace

FileFetcher::FileFetcher(std::function<QUuid()> getSessionID, std::function<FFI*()> parent, QObject* owner)
    : QObject(owner), getSessionID_(std::move(getSessionID)), parent_(std::move(parent)) {}

Future<FileDirectory> FileFetcher::fetchDirectory(const QString& path, bool isLocal, bool showHidden) {
  auto run = [](QPointer<FileFetcher> self, QString path, bool isLocal, bool showHidden) -> Task<FileDirectory> {
    FFI* ffi = self ? self->parent_() : nullptr;
    if (!ffi) throw std::runtime_error("the session is gone");
    const QUuid sid = self->getSessionID_();
    if (isLocal) {
      const QString text = co_await ffi->bridge().sessionReadLocalDirSync(sid, path, showHidden);
      co_return FileDirectory::fromJsonText(text);
    }
    // A remote read returns no listing here. The answer arrives as an event whose path has to
    // equal this one exactly, since the path is the key of the wait.
    co_await ffi->bridge().sessionReadRemoteDir(sid, path, showHidden);
    if (!self) throw std::runtime_error("the session is gone");
    co_return co_await self->registerReadTask(path);
  };
  return run(this, path, isLocal, showHidden);
}

Future<QList<FileDirectory>> FileFetcher::readEmptyDirs(const QString& path, bool isLocal, bool includeHidden) {
  auto run = [](QPointer<FileFetcher> self, QString path, bool isLocal, bool hidden) -> Task<QList<FileDirectory>> {
    FFI* ffi = self ? self->parent_() : nullptr;
    if (!ffi) throw std::runtime_error("the session is gone");
    const QUuid sid = self->getSessionID_();
    // Same split as in fetchDirectory: the local call returns the text itself, the remote one is
    // answered by an event that tryCompleteEmptyDirsTask matches by path.
    if (isLocal) {
      const QString text = co_await ffi->bridge().sessionReadLocalEmptyDirsRecursiveSync(sid, path, hidden);
      const json j = parseText(text);
      if (!j.is_array()) throw std::runtime_error("empty folders are not a list");
      QList<FileDirectory> out;
      for (const auto& d : j) out.append(FileDirectory::fromJson(d));
      co_return out;
    }
    co_await ffi->bridge().sessionReadRemoteEmptyDirsRecursiveSync(sid, path, hidden);
    if (!self) throw std::runtime_error("the session is gone");
    co_return co_await self->registerReadEmptyDirsTask(path);
  };
  return run(this, path, isLocal, includeHidden);
}

// Local and remote reads both wait for an event here, matched by act id. The id must be 1 or more,
// because tryComplete takes lower ids for listings known by path.
Future<FileDirectory> FileFetcher::fetchDirectoryRecursiveToRemove(int actId, const QString& path, bool isLocal) {
  auto run = [](QPointer<FileFetcher> self, int actId, QString path, bool isLocal) -> Task<FileDirectory> {
    FFI* ffi = self ? self->parent_() : nullptr;
    if (!ffi) throw std::runtime_error("the session is gone");
    co_await ffi->bridge().sessionReadDirToRemoveRecursive(self->getSessionID_(), actId, path, !isLocal);
    if (!self) throw std::runtime_error("the session is gone");
    co_return co_await self->registerReadRecursiveTask(actId);
  };
  return run(this, actId, path, isLocal);
}

Future<FileDirectory> FileFetcher::registerReadTask(const QString& path) {
  return registerIn(this, readTasks_, path, "Failed to registerReadTask, already have same read job",
                    "Failed to read dir, timeout");
}

Future<QList<FileDirectory>> FileFetcher::registerReadEmptyDirsTask(const QString& path) {
  return registerIn(this, readEmptyDirsTasks_, path, "Failed to registerReadEmptyDirsTask, already have same read job",
                    "Failed to read empty dirs, timeout");
}

Future<FileDirectory> FileFetcher::registerReadRecursiveTask(int actId) {
  return registerIn(this, readRecursiveTasks_, actId,
                    "Failed to registerRemoveTask, already have same ReadRecursive job", "Failed to read dir, timeout");
}

void FileFetcher::tryCompleteTask(const std::optional<QString>& value, const std::optional<QString>& isLocal) {
  // isLocal has to be present, but its value plays no part in the match.
  if (!value || !isLocal) return;
  try {
    tryComplete(FileDirectory::fromJsonText(*value));
  } catch (const std::exception& e) {
    logLine("tryCompleteJob err: " + whatText(e));
  }
}

void FileFetcher::fail(int id, const QString& path, const QString& error) {
  // Must choose the table by the same rule as tryComplete, or a refused listing would leave its
  // reader waiting for the timeout.
  std::shared_ptr<Promise<FileDirectory>> p = id >= 1 ? takeFrom(readRecursiveTasks_, id) : takeFrom(readTasks_, path);
  if (p) p->rejectWith(std::runtime_error(error.toStdString()));
}

void FileFetcher::tryComplete(const FileDirectory& dir) {
  // A listing with id 0 and path "/a" ends the read of "/a"; one with id 7 ends the recursive read
  // of act 7, whatever its path. One with neither is ignored.
  if (dir.id < 1 && !dir.path.isEmpty()) {
    if (auto p = takeFrom(readTasks_, dir.path)) p->resolve(dir);
  } else if (dir.id >= 1) {
    if (auto p = takeFrom(readRecursiveTasks_, dir.id)) p->resolve(dir);
  }
}

void FileFetcher::tryCompleteEmptyDirsTask(const std::optional<QString>& value, const std::optional<QString>& isLocal) {
  if (!value || !isLocal) return;
  try {
    const json j = parseText(*value);
    if (!j.is_object()) throw std::runtime_error("not an object");
    const QString path = textMember(j, "path");
    const json& list = member(j, "empty_dirs");
    if (!list.is_array()) throw std::runtime_error("\"empty_dirs\" is not a list");
    QList<FileDirectory> dirs;
    for (const auto& d : list) dirs.append(FileDirectory::fromJson(d));
    // Taken only after every folder was parsed, so a malformed answer leaves the wait in the table
    // until its timeout.
    if (auto p = takeFrom(readEmptyDirsTasks_, path)) p->resolve(dirs);
  } catch (const std::exception& e) {
    logLine("tryCompleteJob err: " + whatText(e));
  }
}

void FileFetcher::tryCompleteRecursiveTaskWithError(int actId, const QString& error) {
  // Job errors with no recursive read behind them come here as well; they find no promise and pass
  // by.
  auto p = takeFrom(readRecursiveTasks_, actId);
  if (p && !p->isCompleted()) p->rejectWith(std::runtime_error(error.toStdString()));
}

// ---------------------------------------------------------------- FileModel

FileModel::FileModel(FFI* p)
    : QObject(p),
      parent(p),
      getSessionID([this] {
        // Thrown rather than returning an empty id, so work on a closed session fails; cancelJob
        // turns this into a failed future.
        if (!parent) throw std::runtime_error("the session is gone");
        return parent->sessionId;
      }),
      getDialogManager([this]() -> FileTransferDialogs* {
        return parent && parent->ui() ? parent->ui()->fileTransferDialogs() : nullptr;
      }),
      fileFetcher(new FileFetcher(getSessionID, [this] { return parent.data(); }, this)),
      jobController(new JobController(
          getSessionID, [this]() -> KestruneImpl* { return parent ? &parent->bridge() : nullptr; }, getDialogManager,
          [this](const QString& text) {
            // The job controller knows no user interface and shows its tip through this callback,
            // which does nothing while there is none.
            if (!parent || !parent->ui()) return;
            MsgBoxRequest r;
            r.sessionId = parent->sessionId;
            r.type = QStringLiteral("custom-nocancel");
            r.title = QStringLiteral("Error");
            r.text = text;
            parent->ui()->msgBox(r);
          },
          this)),
      localController(new FileController(true, getSessionID, fileFetcher, jobController, p,
                                         [this] { return remoteController->directoryData(); }, this)),
      remoteController(new FileController(false, getSessionID, fileFetcher, jobController, p,
                                          [this] { return localController->directoryData(); }, this)),
      evtLoop(std::make_unique<FileDialogEventLoop>()) {}

FileModel::~FileModel() = default;

QString FileModel::trKey(const QString& key) const { return parent ? translatedKey(parent->bridge(), key) : key; }

void FileModel::showErrorToast(const QString& text) {
  if (parent && parent->ui()) parent->ui()->showTimedToast(text, 3000, true);
}

// The parts start one after the other, the question queue first. An exception in one stops the
// sequence and reaches the caller.
Future<void> FileModel::onReady() {
  auto run = [](QPointer<FileModel> self) -> Task<void> {
    co_await self->evtLoop->onReady();
    if (!self) co_return;
    co_await self->localController->onReady();
    if (!self) co_return;
    co_await self->remoteController->onReady();
  };
  return run(this);
}

// The question queue closes before the dialogs are dismissed, and the two sides come last.
Future<void> FileModel::close() {
  auto run = [](QPointer<FileModel> self) -> Task<void> {
    co_await self->evtLoop->close();
    if (!self) co_return;
    if (self->parent && self->parent->ui()) self->parent->ui()->dismissAllDialogs();
    FileController* local = self->localController;
    FileController* remote = self->remoteController;
    // A failing local side is only logged, so the remote side still gets closed. An error of the
    // remote side does reach the caller.
    try {
      co_await local->close();
    } catch (const std::exception& e) {
      logLine("Failed to close the local side: " + whatText(e));
    }
    if (!self) co_return;
    // The side controllers are children of the model, so this pointer is valid only because self
    // was tested after the last await.
    co_await remote->close();
  };
  return run(this);
}

Future<void> FileModel::refreshAll() {
  // The sides refresh in turn, and a failure on the local side leaves the remote one as it was.
  auto run = [](QPointer<FileModel> self) -> Task<void> {
    co_await self->localController->refresh();
    if (!self) co_return;
    co_await self->remoteController->refresh();
  };
  return run(this);
}

void FileModel::receiveFileDir(const json& e) {
  const auto isLocal = eventText(e, "is_local");
  const auto value = eventText(e, "value");
  if (!value || !isLocal) return;
  // Read once for both of its readers.
  FileDirectory dir;
  try {
    dir = FileDirectory::fromJsonText(*value);
  } catch (const ListingTooLarge& ex) {
    // Refused with a message; the read that waits for it ends with it, and nothing else stops.
    logLine(whatText(ex));
    showErrorToast(whatText(ex));
    // The waiting read gets the reason at once instead of a timeout.
    fileFetcher->fail(ex.id, ex.path, whatText(ex));
    return;
  } catch (const std::exception& ex) {
    if (*isLocal == QLatin1String("false")) logLine("initDirAndHome err=" + whatText(ex));
    logLine("tryCompleteJob err: " + whatText(ex));
    return;
  }
  // Local listings skip this step. For remote ones the controller sees the directory before the
  // waiting read is resolved.
  if (*isLocal == QLatin1String("false")) remoteController->initDirAndHome(dir);
  fileFetcher->tryComplete(dir);
}

void FileModel::receiveEmptyDirs(const json& e) {
  fileFetcher->tryCompleteEmptyDirsTask(eventText(e, "value"), eventText(e, "is_local"));
}

void FileModel::handleJobError(const json& e) {
  bool ok = false;
  const int id = eventText(e, "id").value_or(QString()).toInt(&ok);
  // A recursive read and its job share one id, so the error first ends the read and then updates
  // the job's row. An unreadable id skips the first step.
  if (ok) fileFetcher->tryCompleteRecursiveTaskWithError(id, eventText(e, "err").value_or("Unknown error"));
  jobController->jobError(e);
}

// Only queues the question. The decision fields stay empty until the loop fills them in when its
// turn comes.
void FileModel::postOverrideFileConfirm(const json& e) {
  auto data = std::make_shared<FileDialogData>();
  data->event = e;
  data->model = this;
  evtLoop->pushEvent(std::make_shared<FileDialogEvent>(FileDialogType::overwrite, data));
}

Future<FileTransferDialogs::Answer> FileModel::showFileConfirmDialog(const QString& title, const QString& content,
                                                                     bool isIdentical) {
  // Cleared for every dialog, so a tick from an earlier question does not carry over; the callback
  // below sets it again.
  applyToAllConflicts = false;
  FileTransferDialogs* d = getDialogManager();
  // Without a user interface the answer is none, which overrideFileConfirm treats as not
  // overwriting this file.
  if (!d) return Future<FileTransferDialogs::Answer>::ready(FileTransferDialogs::Answer::none);
  QPointer<FileModel> self(this);
  return d->confirmOverwrite(title, content, isIdentical, [self](bool on) {
    if (self) self->applyToAllConflicts = on;
  });
}

// Yes overwrites the file and no cancels the whole job. No decision at all, from a closed dialog
// or from skipAll, tells the core not to overwrite this one file, and the job goes on.
Future<void> FileModel::overrideFileConfirm(const json& e, std::optional<bool> remembered, bool skipAll) {
  auto run = [](QPointer<FileModel> self, json e, std::optional<bool> decision, bool skipAll) -> Task<void> {
    if (!decision && !skipAll) {
      const auto answer = co_await self->showFileConfirmDialog(
          self->trKey("Overwrite"), eventText(e, "read_path").value_or(QString()),
          eventText(e, "is_identical").value_or(QString()) == QLatin1String("true"));
      if (!self) co_return;
      if (answer == FileTransferDialogs::Answer::yes) decision = true;
      if (answer == FileTransferDialogs::Answer::no) decision = false;
    }
    bool ok = false;
    int id = eventText(e, "id").value_or(QString()).toInt(&ok);
    if (!ok) id = 0;
    // For a question answered from memory no dialog ran, so this still holds the tick of the
    // dialog that made the decision.
    const bool applyToAll = self->applyToAllConflicts;
    if (decision && !*decision) {
      // A job whose row is already gone needs no cancel. The row is marked after the core's cancel
      // has completed.
      if (self->jobController->getJob(id) >= 0) {
        co_await self->jobController->cancelJob(id);
        if (!self) co_return;
        self->jobController->markCancelled(id);
      }
    } else {
      const bool needOverride = decision.value_or(false);
      const int fileNum = eventText(e, "file_num").value_or(QString()).toInt();
      const bool isUpload = eventText(e, "is_upload").value_or(QString()) == QLatin1String("true");
      if (!self->parent) co_return;
      // The refusal is carried out of the catch block, so the self test below covers success and
      // failure alike.
      std::optional<QString> refused;
      try {
        co_await self->parent->bridge().sessionSetConfirmOverrideFile(self->sessionId(), id, fileNum, needOverride,
                                                                       applyToAll, isUpload);
      } catch (const std::exception& ex) {
        refused = whatText(ex);
      }
      if (!self) co_return;
      if (refused) {
        // The job ends with the refusal; the next conflict is asked again.
        logLine("Failed to answer the overwrite question of job " + QString::number(id) + ": " + *refused);
        self->jobController->failJob(id, *refused);
        // Returns before anything is remembered, which is why the next question opens a dialog
        // again.
        co_return;
      }
      // With the tick set, a dismissed dialog stores skipAll = true and no decision, so queued
      // files are skipped unasked. Yes stores skipAll = false and the decision true.
      if (applyToAll) self->evtLoop->skipAll = !needOverride;
    }
    // A remembered no cancels the job of each question still in the queue, in turn.
    if (applyToAll) self->evtLoop->rememberedDecision = decision;
  };
  return run(this, e, remembered, skipAll);
}

}  // namespace kestrune
