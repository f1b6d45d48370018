// Names of the options that more than one module reads or writes, so that a name is
// written once and a typo cannot split one option in two.
#pragma once

namespace qzx::config::keys {

inline constexpr char kAllowHostnameAsId[] = "allow-hostname-as-id";
inline constexpr char kAllowInsecureTlsFallback[] = "allow-insecure-tls-fallback";
inline constexpr char kAllowNumericOneTimePassword[] = "allow-numeric-one-time-password";
inline constexpr char kAllowWebsocket[] = "allow-websocket";
inline constexpr char kApiServer[] = "api-server";
inline constexpr char kApproveMode[] = "approve-mode";
inline constexpr char kCustomRendezvousServer[] = "custom-rendezvous-server";
inline constexpr char kDisableChangePermanentPassword[] = "disable-change-permanent-password";
inline constexpr char kDisableUdp[] = "disable-udp";
inline constexpr char kDisableUnlockPin[] = "disable-unlock-pin";
inline constexpr char kEnableHwcodec[] = "enable-hwcodec";
inline constexpr char kEnableIpv6Punch[] = "enable-ipv6-punch";
inline constexpr char kEnableUdpPunch[] = "enable-udp-punch";
inline constexpr char kPrivacyModeImplKey[] = "privacy-mode-impl-key";
inline constexpr char kProxyPassword[] = "proxy-password";
inline constexpr char kProxyUrl[] = "proxy-url";
inline constexpr char kProxyUsername[] = "proxy-username";
inline constexpr char kRendezvousServers[] = "rendezvous-servers";
inline constexpr char kTemporaryPasswordLength[] = "temporary-password-length";
inline constexpr char kVerificationMethod[] = "verification-method";
inline constexpr char kVoiceCallInput[] = "voice-call-input";

}  // namespace qzx::config::keys
