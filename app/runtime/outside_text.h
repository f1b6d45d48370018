// Outside text (from a peer, the core, a plugin catalogue or the account server) as it may
// be shown in one line or quoted in a log. The widgets' side of the rule is common/plain_text.h.
#pragma once
#include <QString>
#include <string>

namespace kestrune {

// A name as it can be read safely: bidirectional controls, line breaks and other control
// characters become visible marks instead of reordering or breaking the line (a name with
// U+202E must not read as another name).
QString visibleName(const QString& name);
// At most `limit` characters of outside text for a log line, made visible as above, with a
// note of how much was left out.
QString logQuote(const QString& text, int limit = 200);
// The same for bytes read as UTF-8.
QString logQuote(const std::string& text, int limit = 200);

}  // namespace kestrune
