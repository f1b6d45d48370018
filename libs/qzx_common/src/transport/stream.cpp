/*
 * Hands frames to whichever transport a Stream holds, TCP when tcp() yields one and websocket
 * otherwise, and carries rendezvous envelopes on top by serialising before a send and parsing
 * after a read.
 */
#include "qzx_common/stream.h"

namespace qzx {

asio::awaitable<std::optional<IoResult<Bytes>>> Stream::next_frame(
    std::optional<SteadyTime> deadline) {
  if (auto* t = tcp()) co_return co_await t->next(deadline);
  co_return co_await websocket()->next(deadline);
}

asio::awaitable<IoResult<void>> Stream::send_frame(std::span<const uint8_t> payload) {
  if (auto* t = tcp()) co_return co_await t->send(payload);
  co_return co_await websocket()->send(payload);
}

asio::awaitable<IoResult<void>> stream_send(Stream& stream,
                                            const rendezvous::RendezvousEnvelope& envelope) {
  // This buffer lives in the coroutine frame, so the span passed to send_frame stays valid while
  // the send is suspended.
  Bytes bytes = rendezvous::write_rendezvous_envelope(envelope);
  co_return co_await stream.send_frame(bytes);
}

asio::awaitable<std::optional<rendezvous::RendezvousEnvelope>> stream_next_timeout(
    Stream& stream, std::optional<uint64_t> ms_timeout) {
  uint64_t ms = ms_timeout.value_or(kDefaultStreamTimeoutMs);
  for (int read = 0; read < 2; ++read) {
    // Each read gets a fresh deadline, so one skipped envelope can stretch the wait to twice ms.
    auto frame = co_await stream.next_frame(deadline_after(ms));
    if (!frame || !frame->ok()) co_return std::nullopt;
    auto env = rendezvous::parse_rendezvous_envelope(**frame);
    if (!env.ok()) co_return std::nullopt;
    // One such envelope is skipped; a second uses up the loop and yields nullopt, just as a
    // timeout, close or parse error does.
    if (env->member_field() == rendezvous::kEnvelopeMember25Field) continue;
    co_return std::move(*env);
  }
  co_return std::nullopt;
}

}  // namespace qzx
