// Option switches: the one rule by which an option text reads as on or off and back, the
// texts a custom-client build stores for the defaults, and small questions about options.
#pragma once
#include <QString>
#include <functional>

class QWidget;

#include "runtime/future.h"
#include "runtime/observable.h"

namespace kestrune {

class AppInstance;

// Pure conversions. `customClient` picks the default texts of bool2option.
bool option2bool(const QString& key, const QString& value);
QString bool2option(const QString& key, bool on, bool customClient);

// The texts that mean "the default": explicit in a custom client, empty otherwise.
QString defaultOptionYes(bool customClient);
QString defaultOptionNo(bool customClient);
QString defaultOptionLang(bool customClient);
QString defaultOptionWhitelist(bool customClient);
QString defaultOptionApproveMode(bool customClient);
QString defaultOptionAccessMode(bool customClient);

// The same for an instance (asks the core once whether it is a custom client).
QString bool2option(AppInstance& app, const QString& key, bool on);
QString defaultOptionYes(AppInstance& app);
QString defaultOptionNo(AppInstance& app);
QString defaultOptionLang(AppInstance& app);
QString defaultOptionWhitelist(AppInstance& app);
QString defaultOptionApproveMode(AppInstance& app);
QString defaultOptionAccessMode(AppInstance& app);

Future<bool> mainGetBoolOption(AppInstance& app, const QString& key);
bool mainGetBoolOptionSync(AppInstance& app, const QString& key);
bool mainGetLocalBoolOptionSync(AppInstance& app, const QString& key);
Future<void> mainSetBoolOption(AppInstance& app, const QString& key, bool on);
Future<void> mainSetLocalBoolOption(AppInstance& app, const QString& key, bool on);

bool isOptionFixed(AppInstance& app, const QString& key);
bool isUnlockPinDisabled(AppInstance& app);
bool isChangeIdDisabled(AppInstance& app);
bool isChangePermanentPasswordDisabled(AppInstance& app);
bool whitelistNotEmpty(AppInstance& app);
bool isInputSourceUi(AppInstance& app);

// The settings guard: may the settings be blocked while a remote controller moves the
// mouse, and (after a 120 ms look at the last remote mouse movement) are they blocked.
Future<bool> canBeBlocked(AppInstance& app);
using BlockCheck = std::function<Future<bool>()>;
Future<void> shouldBeBlocked(AppInstance& app, Obs<bool>& block, BlockCheck check = nullptr);
// Step 4 of the guard: blocked when fewer than 120 ms passed since the remote mouse moved.
bool mouseTimeBlocks(int64_t nowMs, double mouseTimeMs);

// The child, taking neither pointer input nor the keyboard focus while `block` holds.
QWidget* preventMouseKeyBuilder(Obs<bool>& block, QWidget* child);
// The child under the guard: blocked (and, with `mask`, dimmed by black at 50 %) while the
// remote controller moves the mouse; checked when the pointer enters, unblocked at once
// when it leaves.
QWidget* buildRemoteBlock(AppInstance& app, Obs<bool>& block, QWidget* child, bool mask, BlockCheck use = nullptr);

}  // namespace kestrune
