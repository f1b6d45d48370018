/*
 * Turns the peer's JSON into displays, resolutions and cached session data, and answers which
 * display is current and what area the displays cover. A display is read field by field and then
 * checked against the extent limit, so the later geometry works on bounded numbers. The index
 * queries test the index before using it, and several of them take -1 to mean the whole set of
 * displays. Parsers throw on a wrong outer shape; reading the cached data catches this and gives
 * none instead.
 */
#include "models/peer_info.h"

#include <QDebug>
#include <algorithm>
#include <cmath>
#include "kestrune/json_depth.h"

namespace kestrune {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

std::runtime_error typeError(const char* key, const char* want) {
  return std::runtime_error(std::string("\"") + key + "\" is not " + want);
}

// Numbers: integer literals are accepted where a real is expected.
std::optional<double> number(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) throw typeError(key, "a number");
  return it->get<double>();
}

// Missing and null both give none, so the caller keeps its default. The test looks at how the
// number was written: 3 passes, while 3.0 is a real and throws. The range is checked at 64 bits
// because narrowing first would hide an overflow.
std::optional<int> integer(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (it->is_number_integer()) {
    const int64_t v = it->get<int64_t>();
    if (v < INT32_MIN || v > INT32_MAX) throw typeError(key, "a 32-bit integer");
    return static_cast<int>(v);
  }
  throw typeError(key, "an integer");
}

// Any value whose text is an integer.
std::optional<int64_t> integerText(const json& v) {
  // A string is taken without its quotes and other values as their JSON text, so "1920" and 1920
  // both give 1920, while 1920.5 and null give none.
  std::string s = v.is_string() ? v.get<std::string>() : v.dump();
  bool ok = false;
  const qint64 n = QString::fromStdString(s).trimmed().toLongLong(&ok);
  return ok ? std::optional<int64_t>(n) : std::nullopt;
}

bool additionBool(const json& a, const char* key) {
  auto it = a.find(key);
  return it != a.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

bool Display::isOriginalResolution() const {
  // Scales below 1 count as 1. With an original of 1280x720 and scale 1.5, a current size of
  // 1920x1080 is the original resolution; rounding absorbs the fraction that such a product can
  // leave.
  const double s = scale > 1.0 ? scale : 1.0;
  return width == std::round(originalWidth * s) && height == std::round(originalHeight * s);
}

std::optional<Display> PeerInfo::tryGetDisplay() const {
  if (displays.isEmpty()) return std::nullopt;
  // An index that is not valid falls back to the first display, so none comes back just for an
  // empty list.
  if (isValidDisplay(currentDisplay)) return displays[currentDisplay];
  return displays.first();
}

QList<Display> PeerInfo::getCurDisplays() const {
  if (currentDisplay == -1) return displays;
  // Unlike tryGetDisplay, a bad index gives an empty list here, not the first display.
  if (!isValidDisplay(currentDisplay)) return {};
  return {displays[currentDisplay]};
}

std::optional<Display> PeerInfo::tryGetDisplayIfNotAllDisplay(std::optional<int> display) const {
  // No argument means the current display, which may itself be -1 and then gives none.
  const int d = display.value_or(currentDisplay);
  if (displays.isEmpty() || d == -1 || !isValidDisplay(d)) return std::nullopt;
  return displays[d];
}

double PeerInfo::scaleOfDisplay(int index) const {
  if (!isValidDisplay(index)) return 1.0;
  return std::max(displays[index].scale, 1.0);
}

std::optional<QRect> PeerInfo::getDisplayRect(int index) const {
  auto d = tryGetDisplayIfNotAllDisplay(index);
  if (!d) return std::nullopt;
  return d->rect();
}

bool PeerInfo::cursorEmbedded() const {
  auto d = tryGetDisplay();
  return d && d->cursorEmbedded;
}

bool PeerInfo::isHeadless() const { return additionBool(platformAdditions, "headless"); }

bool PeerInfo::isInstalled() const {
  // Platforms other than Windows count as installed without a look at the additions.
  return platform != "Windows" || additionBool(platformAdditions, "is_installed");
}

// A missing key reads as null, which equals neither driver name, so both checks are then false.
bool PeerInfo::isKestruneIdd() const { return platformAdditions.value("idd_impl", json()) == "kestrune_idd"; }
bool PeerInfo::isAmyuniIdd() const { return platformAdditions.value("idd_impl", json()) == "amyuni_idd"; }

QList<int> PeerInfo::KestruneVirtualDisplays() const {
  QList<int> out;
  auto it = platformAdditions.find("kestrune_virtual_displays");
  if (it == platformAdditions.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_number_integer()) out.append(v.get<int>());
  return out;
}

int PeerInfo::amyuniVirtualDisplayCount() const {
  auto it = platformAdditions.find("amyuni_virtual_displays");
  return it != platformAdditions.end() && it->is_number_integer() ? it->get<int>() : 0;
}

// The smallest rectangle around the displays. With `scaled`, sizes are divided by the scale but
// positions are used as they are: a 1920 wide display at 0 and a 3840 wide one at 1920 with scale
// 2 span 3840, against 5760 unscaled.
std::optional<QRect> boundingRect(const QList<Display>& displays, bool scaled) {
  if (displays.isEmpty()) return std::nullopt;
  double l = 0, t = 0, r = 0, b = 0;
  bool first = true;
  for (const auto& d : displays) {
    double w = d.width, h = d.height;
    if (scaled) {
      const double s = std::max(d.scale, 1.0);
      w = std::trunc(d.width / s);
      h = std::trunc(d.height / s);
    }
    // The first display sets the edges; starting from the zeros would stretch the box to the
    // origin when the displays lie away from it.
    if (first) {
      l = d.x, t = d.y, r = d.x + w, b = d.y + h;
      first = false;
    } else {
      l = std::min(l, d.x), t = std::min(t, d.y), r = std::max(r, d.x + w), b = std::max(b, d.y + h);
    }
  }
  // The edges are cut to whole pixels before the size is taken, so 0.5 to 1920.5 becomes position
  // 0 and width 1920.
  const int li = static_cast<int>(l), ti = static_cast<int>(t);
  return QRect(li, ti, static_cast<int>(r) - li, static_cast<int>(b) - ti);
}

Display evtToDisplay(const json& j) {
  if (!j.is_object()) throw std::runtime_error("a display is not an object");
  Display d;
  if (auto x = number(j, "x")) d.x = *x;
  if (auto y = number(j, "y")) d.y = *y;
  if (auto w = integer(j, "width")) d.width = *w;
  if (auto h = integer(j, "height")) d.height = *h;
  auto ce = j.find("cursor_embedded");
  // The integer 1 is what counts as embedded; true or "1" reads as false.
  d.cursorEmbedded = ce != j.end() && ce->is_number_integer() && ce->get<int64_t>() == 1;
  // -2 stands for a size the peer did not send, and it passes the extent check below.
  d.originalWidth = integer(j, "original_width").value_or(-2);
  d.originalHeight = integer(j, "original_height").value_or(-2);
  d.scale = 1.0;
  if (auto sw = j.find("scaled_width"); sw != j.end()) {
    auto s = integerText(*sw);
    // The positive test also keeps the division from meeting zero. A width of 3840 with a scaled
    // width of 1920 gives 2.0; 1920 with 3840 would give 0.5 and is raised to 1.0.
    if (s && *s > 0 && d.width > 0) {
      d.scale = std::max(static_cast<double>(d.width) / static_cast<double>(*s), 1.0);
    } else {
      const std::string v = sw->is_string() ? sw->get<std::string>() : sw->dump();
      qDebug().noquote() << "Invalid scaled_width (" + QString::fromStdString(v) + ") or width (" +
                                QString::number(d.width) + "), using default scale 1.0";
    }
  }
  checkDisplayExtents(d);
  return d;
}

void checkDisplayExtents(const Display& d) {
  // NaN fails both comparisons and is refused as well.
  auto within = [](double v) { return v >= -kMaxDisplayExtent && v <= kMaxDisplayExtent; };
  const std::pair<const char*, double> values[] = {{"x", d.x},
                                                   {"y", d.y},
                                                   {"width", d.width},
                                                   {"height", d.height},
                                                   {"original_width", d.originalWidth},
                                                   {"original_height", d.originalHeight}};
  for (const auto& [key, v] : values)
    if (!within(v)) throw typeError(key, "within 1048576 pixels of the origin");
}

QList<Resolution> parseResolutions(const std::string& text) {
  json j = parseJson(text);
  if (j.is_object()) {
    auto it = j.find("resolutions");
    if (it == j.end()) throw std::runtime_error("no \"resolutions\" in the object");
    // The assignment takes its argument by value, so the list is copied out before the object that
    // holds it is released.
    j = *it;
  }
  if (!j.is_array()) throw std::runtime_error("resolutions are not a list");
  QList<Resolution> out;
  for (const auto& item : j) {
    if (!item.is_object()) continue;
    auto w = item.find("width"), h = item.find("height");
    if (w == item.end() || h == item.end() || !w->is_number_integer() || !h->is_number_integer()) continue;
    const int64_t wi = w->get<int64_t>(), hi = h->get<int64_t>();
    // Compared at 64 bits before the cast to int. An unusable entry is skipped, so one bad item
    // does not lose the rest of the list.
    if (wi <= 0 || hi <= 0 || wi > INT32_MAX || hi > INT32_MAX) continue;
    out.append({static_cast<int>(wi), static_cast<int>(hi)});
  }
  // Widest first, then tallest: 1920x1200, 1920x1080, 1280x1024. Duplicates are kept.
  std::stable_sort(out.begin(), out.end(), [](const Resolution& a, const Resolution& b) {
    return a.width != b.width ? a.width > b.width : a.height > b.height;
  });
  return out;
}

// The keys must stay the same as in fromString, which requires each of them to be present.
QString CachedPeerData::toString() const {
  ordered_json j;
  j["updatePrivacyMode"] = updatePrivacyMode;
  j["peerInfo"] = peerInfo;
  j["cursorDataList"] = ordered_json::array();
  for (const auto& c : cursorDataList) j["cursorDataList"].push_back(c);
  j["lastCursorId"] = lastCursorId;
  ordered_json perms = ordered_json::object();
  for (auto it = permissions.begin(); it != permissions.end(); ++it) perms[it.key().toStdString()] = it.value();
  j["permissions"] = perms;
  j["secure"] = secure;
  j["direct"] = direct;
  j["streamType"] = streamType.toStdString();
  return QString::fromStdString(j.dump());
}

std::optional<CachedPeerData> CachedPeerData::fromString(const QString& text) {
  try {
    const ordered_json j = parseJson<nlohmann::ordered_json>(text.toStdString());
    if (!j.is_object()) throw std::runtime_error("not an object");
    CachedPeerData d;
    // at() throws for a missing key, and the catch below turns that into none. Null is refused
    // here, whereas `flag` reads it as false.
    auto object = [&](const char* key) -> ordered_json {
      const auto& v = j.at(key);
      if (!v.is_object()) throw typeError(key, "an object");
      return v;
    };
    d.updatePrivacyMode = object("updatePrivacyMode");
    d.peerInfo = object("peerInfo");
    const auto& list = j.at("cursorDataList");
    if (!list.is_array()) throw typeError("cursorDataList", "a list");
    for (const auto& c : list) {
      if (!c.is_object()) throw typeError("cursorDataList", "a list of objects");
      d.cursorDataList.append(c);
    }
    d.lastCursorId = object("lastCursorId");
    const ordered_json perms = object("permissions");
    for (const auto& [k, v] : perms.items()) {
      // A null permission stays absent from the map instead of being stored as false.
      if (v.is_null()) continue;
      if (!v.is_boolean()) throw typeError("permissions", "an object of bools");
      d.permissions[QString::fromStdString(k)] = v.get<bool>();
    }
    auto flag = [&](const char* key) {
      const auto& v = j.at(key);
      if (v.is_null()) return false;
      if (!v.is_boolean()) throw typeError(key, "a bool");
      return v.get<bool>();
    };
    d.secure = flag("secure");
    d.direct = flag("direct");
    const auto& st = j.at("streamType");
    if (!st.is_string()) throw typeError("streamType", "a text");
    d.streamType = QString::fromStdString(st.get<std::string>());
    return d;
  } catch (const std::exception& e) {
    // The result is returned after the last field has been read, so a failure midway never hands
    // out a half-filled object.
    qDebug().noquote() << "Failed to parse CachedPeerData: " + QString::fromUtf8(e.what());
    return std::nullopt;
  }
}

}  // namespace kestrune
