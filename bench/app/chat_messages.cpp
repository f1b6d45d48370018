// A conversation of 1,000 messages in the chat page: one more message appended and painted,
// then the list scrolled from top to end, each step painted; beside a QListView over a
// QStringListModel of the same texts.
#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>
#include <benchmark/benchmark.h>
#include "list_scroll.h"
#include "bench_run.h"
#include "widget_bench_main.h"
#include <map>

#include "common/chat_page.h"
#include "models/chat_model.h"

using namespace kestrune;

namespace {

constexpr int kMessages = 1000;

// Depends on i alone, so both benchmarks show the same texts and the expected last one can be
// rebuilt afterwards. Multiples of 7 are long: message 1000 is short (remainder 6), 1001 is long.
QString text(int i) {
  // Short and long lines, some wrapping in a 250-pixel window.
  return i % 7 ? QStringLiteral("Message %1: the build is ready").arg(i)
               : QStringLiteral("Message %1: a longer line that wraps over more than one row of the bubble, "
                                "with a few more words to measure")
                     .arg(i);
}

void BM_ChatPage(benchmark::State& state) {
  ChatModel model(nullptr);
  const MessageKey key{"123456789", 5};
  model.changeCurrentKey(key);
  const QDateTime t0 = QDateTime::currentDateTime();
  // Odd messages come from the local user, even ones from the peer. At one second apart the 1000
  // messages span under 17 minutes, so they cross midnight at most once.
  for (int i = 0; i < kMessages; ++i)
    model.insertMessage(key, ChatMessage{text(i), i % 2 ? model.localUser : ChatUser{"123456789", "Peer"},
                                         t0.addSecs(i)});
  ChatPage page(&model, std::nullopt, {});
  page.resize(250, 312);
  page.show();
  // The first paint of the full conversation happens before the loop, so the iterations time only
  // the append and the scroll.
  paintNow(page.messageList()->viewport());
  int n = kMessages;
  for (auto _ : state) {
    model.insertMessage(key, ChatMessage{text(n), model.localUser, t0.addSecs(n)});
    ++n;
    emit model.changed();
    paintNow(page.messageList()->viewport());
    // The previous scroll ended at the bottom and the new message sits there too; going back to
    // the top makes every iteration cover the whole list.
    page.messageList()->scrollToTop();
    scrollThrough(page.messageList(), 100);
  }
  const QAbstractItemModel* shown = page.messageList()->model();
  state.counters["rows"] = double(shown->rowCount());
  // A row for every message (and one for every day they span), the appended ones at the end.
  int messages = 0;
  for (int r = 0; r < shown->rowCount(); ++r)
    messages += shown->index(r, 0).data(ChatMessagesModel::KindRole).toInt() == ChatMessagesModel::messageRow;
  const QString last = shown->index(shown->rowCount() - 1, 0).data().toString();
  // Subtracting the iterations makes the figure independent of how long the benchmark ran: 1040
  // message rows after 40 iterations give 1000, the same as the baseline should report.
  krbench::outcome("messages beyond the appended", krbench::Side::ours, messages - int(state.iterations()));
  // n was advanced after the last insert, so the newest message is n - 1: after 40 iterations n is
  // 1040 and the last row must read text(1039).
  krbench::outcome("the last appended message shown last", krbench::Side::ours, last == text(n - 1));
}

void BM_StringListView(benchmark::State& state) {
  QStringList texts;
  for (int i = 0; i < kMessages; ++i) texts << text(i);
  QStringListModel model(texts);
  QWidget window;
  window.resize(250, 312);
  // The view is a child of a window that also lives on the stack. Declared later, it is destroyed
  // first and detaches itself, so the window does not delete it again.
  QListView view(&window);
  view.setGeometry(0, 0, 250, 262);
  view.setWordWrap(true);
  // Wrapped rows differ in height. In the default per-item mode the scroll bar counts rows, so a
  // distance would mean something else than pixels.
  view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  view.setModel(&model);
  window.show();
  paintNow(view.viewport());
  int n = kMessages;
  for (auto _ : state) {
    const int row = model.rowCount();
    // insertRows adds an empty row and setData then fills it, so the view is notified twice for
    // each message.
    model.insertRows(row, 1);
    model.setData(model.index(row), text(n++));
    view.scrollToBottom();
    paintNow(view.viewport());
    view.scrollToTop();
    scrollThrough(&view, 100);
  }
  state.counters["rows"] = double(model.rowCount());
  // This model has no day rows, so its row count is already the message count.
  krbench::outcome("messages beyond the appended", krbench::Side::baseline, model.rowCount() - int(state.iterations()));
  krbench::outcome("the last appended message shown last", krbench::Side::baseline,
                   model.index(model.rowCount() - 1).data().toString() == text(n - 1));
}

BENCHMARK(BM_ChatPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(krbench::repetitions(5));
BENCHMARK(BM_StringListView)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(krbench::repetitions(5));


}  // namespace

int main(int argc, char** argv) {
  return krbench::widgetBenchMain(
      argc, argv,
      {
          {"chat page / string list view", "BM_ChatPage", "BM_StringListView", 2},
      });
}
