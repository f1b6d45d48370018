// Futures, coroutine tasks, streams, observables and the registry.
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <memory>
#include <stdexcept>

#include "loaded_waits.h"
#include "runtime/future.h"
#include "runtime/observable.h"
#include "runtime/registry.h"
#include "runtime/stream.h"
#include "runtime/task.h"

using namespace kestrune;

namespace {

// The futures are awaited one after the other, so a finished b alone does not complete the task.
// Both are taken by value and live in the coroutine's frame while it is suspended.
Task<int> addLater(Future<int> a, Future<int> b) {
  int x = co_await a;
  int y = co_await b;
  co_return x + y;
}

// The throw comes after the await, so it happens while p.resolve() resumes the body. The exception
// ends up in the task's own result and does not reach whoever resolved f.
Task<void> failAfter(Future<void> f) {
  co_await f;
  throw std::runtime_error("boom");
}

// co_await rethrows the failure of f at the await, inside the try block. The task therefore
// completes with the error's text as its value and does not fail itself.
Task<QString> catchInside(Future<int> f) {
  try {
    co_await f;
    co_return QStringLiteral("no error");
  } catch (const std::exception& e) {
    co_return QString::fromUtf8(e.what());
  }
}

// The coroutine frame keeps a reference, not a copy, so the caller's bool must outlive the
// suspended task.
Task<void> setAfterDelay(bool& done) {
  co_await delay(20);
  done = true;
}

struct Thing {
  int v = 0;
};

}  // namespace

// Each slot builds its own promises, streams and observables, so the tests share no state and can
// run in any order. Most results are checked right after the call that causes them, because
// continuations and stream items are delivered inside that call. The delay test is the exception
// and has to turn the event loop.
class TestRuntime : public QObject {
  Q_OBJECT
 private slots:
  void futureCompletesOnceAndRunsContinuationsInOrder() {
    Promise<int> p;
    auto f = p.future();
    QList<int> seen;
    f.then([&](const Future<int>& r) { seen << r.get(); });
    f.then([&](const Future<int>& r) { seen << r.get() * 10; });
    QVERIFY(!f.isReady());
    // The first settlement wins and returns true; the later value and the later error are both
    // turned down. The two continuations run inside this call, in the order they were added, which
    // gives 4 and then 4 * 10 = 40.
    QVERIFY(p.resolve(4));
    QVERIFY(!p.resolve(5));
    QVERIFY(!p.rejectWith(std::runtime_error("late")));
    QCOMPARE(seen, (QList<int>{4, 40}));
    // A continuation added later runs at once.
    f.then([&](const Future<int>& r) { seen << r.get() + 1; });
    QCOMPARE(seen.last(), 5);
    QCOMPARE(f.get(), 4);
  }

  void futureCarriesItsFailure() {
    Promise<void> p;
    auto f = p.future();
    // Reading a pending future throws instead of blocking. Once rejected, get() throws the stored
    // exception with its own type, so TypeError can still be caught as such.
    QVERIFY_THROWS_EXCEPTION(std::logic_error, f.get());
    p.rejectWith(TypeError("wrong kind"));
    QVERIFY(f.hasError());
    QCOMPARE(f.errorText(), std::string("wrong kind"));
    QVERIFY_THROWS_EXCEPTION(TypeError, f.get());
  }

  void continuationSkippedWhenContextIsGone() {
    Promise<int> p;
    bool ran = false;
    auto* ctx = new QObject;
    p.future().then(ctx, [&](const Future<int>&) { ran = true; });
    // The context goes before the promise is resolved, so the continuation tied to it is dropped.
    delete ctx;
    p.resolve(1);
    QVERIFY(!ran);
  }

  void taskAwaitsInOrder() {
    Promise<int> a, b;
    auto t = addLater(a.future(), b.future());
    QVERIFY(!t.isReady());
    // The body is still suspended on a, so this value just waits in its future.
    b.resolve(2);
    QVERIFY(!t.isReady());
    // This resumes the body inside the call; b is already there, so it runs through to 40 + 2 =
    // 42.
    a.resolve(40);
    QVERIFY(t.isReady());
    QCOMPARE(t.future().get(), 42);
    // Already complete futures do not suspend.
    auto t2 = addLater(Future<int>::ready(1), Future<int>::ready(2));
    QCOMPARE(t2.future().get(), 3);
  }

  void taskFailures() {
    Promise<void> p;
    auto t = failAfter(p.future());
    p.resolve();
    QCOMPARE(Future<void>(t).errorText(), std::string("boom"));

    Promise<int> q;
    auto c = catchInside(q.future());
    q.rejectWith(std::runtime_error("inner"));
    QCOMPARE(c.future().get(), QStringLiteral("inner"));
  }

  void delayResumesFromTheEventLoop() {
    bool done = false;
    auto t = setAfterDelay(done);
    QVERIFY(!done);
    QTRY_VERIFY(done);
    QVERIFY(t.isReady());

    // With its context gone, the delay never completes.
    auto* ctx = new QObject;
    auto f = delay(1, ctx);
    delete ctx;
    bool other = false;
    // The 30 ms timer gives the 1 ms delay ample time to fire if it had outlived its context.
    QTimer::singleShot(30, [&] { other = true; });
    QTRY_VERIFY(other);
    QVERIFY(!f.isReady());
  }

  void streamStartsOnlyWhenListened() {
    int starts = 0;
    // The sink exists once listen() has run the start function, hence the optional that is filled
    // from there.
    std::optional<StreamSink<int>> sink;
    Stream<int> s([&](const StreamSink<int>& k) {
      ++starts;
      sink = k;
    });
    QCOMPARE(starts, 0);
    QList<int> items;
    bool done = false;
    auto sub = s.listen(nullptr, [&](const int& v) { items << v; }, nullptr, [&] { done = true; });
    QCOMPARE(starts, 1);
    // A stream takes one listener. The second listen() throws before the start function runs, so
    // starts stays at 1.
    QVERIFY_THROWS_EXCEPTION(std::logic_error, s.listen(nullptr, [](const int&) {}));
    QCOMPARE(starts, 1);
    sink->add(1);
    sink->add(2);
    sink->done();
    sink->add(3);
    QCOMPARE(items, (QList<int>{1, 2}));
    QVERIFY(done);
    QVERIFY(!sub.isActive());
  }

  void streamErrorEndsIt() {
    std::optional<StreamSink<int>> sink;
    Stream<int> s([&](const StreamSink<int>& k) { sink = k; });
    QList<int> items;
    std::string error;
    bool done = false;
    s.listen(
        nullptr, [&](const int& v) { items << v; },
        [&](std::exception_ptr e) { error = errorText(e); }, [&] { done = true; });
    sink->add(1);
    // An error is final: the item and the done() after it are both ignored, so the error handler
    // runs and the done handler does not.
    sink->fail(std::make_exception_ptr(std::runtime_error("bad")));
    sink->add(2);
    sink->done();
    QCOMPARE(items, QList<int>{1});
    QCOMPARE(error, std::string("bad"));
    QVERIFY(!done);
  }

  void cancelRunsTheHookOnceAndStopsItems() {
    std::optional<StreamSink<int>> sink;
    int cancels = 0;
    Stream<int> s([&](const StreamSink<int>& k) {
      sink = k;
      k.setOnCancel([&] { ++cancels; });
    });
    QList<int> items;
    auto sub = s.listen(nullptr, [&](const int& v) { items << v; });
    sink->add(1);
    sub.cancel();
    sub.cancel();
    sink->add(2);
    QCOMPARE(items, QList<int>{1});
    QCOMPARE(cancels, 1);
    QVERIFY(!sink->isActive());
  }

  void destroyingTheContextCancels() {
    std::optional<StreamSink<int>> sink;
    int cancels = 0;
    Stream<int> s([&](const StreamSink<int>& k) {
      sink = k;
      k.setOnCancel([&] { ++cancels; });
    });
    auto* ctx = new QObject;
    int items = 0;
    s.listen(ctx, [&](const int&) { ++items; });
    // Deleting the context counts as a cancel, so the hook has run before the next add().
    delete ctx;
    sink->add(1);
    QCOMPARE(items, 0);
    QCOMPARE(cancels, 1);
  }

  void observablesEmitOnlyOnChange() {
    Obs<QString> o(QStringLiteral("a"));
    QSignalSpy spy(&o, &ObservableBase::changed);
    QVERIFY(!o.set(QStringLiteral("a")));
    QVERIFY(o.set(QStringLiteral("b")));
    o.refresh();
    // Setting "b" gives one signal and refresh() the other, though refresh() changes no value.
    QCOMPARE(spy.count(), 2);

    ObsList<int> l;
    QSignalSpy ls(&l, &ObservableBase::changed);
    l.clear();
    l.append(1);
    l.append(2);
    QVERIFY(!l.replace(0, 1));
    QVERIFY(l.replace(0, 3));
    QVERIFY(!l.removeOne(9));
    QVERIFY(!l.set({3, 2}));
    // The two appends and the replacement of 1 by 3 count. Clearing an empty list, writing an
    // equal value, removing an absent 9 and setting the same {3, 2} stay silent.
    QCOMPARE(ls.count(), 3);

    ObsMap<QString, int> m;
    QSignalSpy ms(&m, &ObservableBase::changed);
    QVERIFY(m.insert("x", 1));
    QVERIFY(!m.insert("x", 1));
    QVERIFY(m.insert("x", 2));
    QVERIFY(!m.remove("y"));
    QVERIFY(m.remove("x"));
    QCOMPARE(ms.count(), 3);
  }

  void bindRunsNowAndOnChangeWhileTheContextLives() {
    Obs<int> o(1);
    QList<int> seen;
    auto* ctx = new QObject;
    // bind() calls the function at once with 1; the second set(2) changes nothing and adds no
    // entry.
    bind(o, ctx, [&](const Obs<int>& v) { seen << v.get(); });
    o.set(2);
    o.set(2);
    delete ctx;
    o.set(3);
    QCOMPARE(seen, (QList<int>{1, 2}));
  }

  void registryByTypeAndTag() {
    Registry r;
    auto a = r.put<Thing>("p1", std::make_shared<Thing>(Thing{1}));
    // The key is the type together with the tag, so this shares "p1" with the Thing without
    // replacing it. Putting another Thing under "p1" does replace the first.
    r.put<Obs<int>>("p1", std::make_shared<Obs<int>>(5));
    QVERIFY(r.isRegistered<Thing>("p1"));
    QVERIFY(!r.isRegistered<Thing>("p2"));
    QCOMPARE(r.find<Thing>("p1").get(), a.get());
    QCOMPARE(r.find<Obs<int>>("p1")->get(), 5);
    QVERIFY_THROWS_EXCEPTION(NotRegistered, r.find<Thing>("p2"));
    r.put<Thing>("p1", std::make_shared<Thing>(Thing{2}));
    QCOMPARE(r.find<Thing>("p1")->v, 2);
    QVERIFY(r.remove<Thing>("p1"));
    QVERIFY(!r.remove<Thing>("p1"));
    QVERIFY(r.isRegistered<Obs<int>>("p1"));
    QVERIFY(!r.tryFind<Thing>("p1"));
    r.put<Thing>(std::make_shared<Thing>(), true);
    QVERIFY(r.isPermanent<Thing>());
  }
};

QTEST_GUILESS_MAIN(TestRuntime)
#include "tst_runtime.moc"
