// Observable values: small QObjects that tell their readers of every change through
// `changed`. Setting an equal value says nothing; refresh() always notifies.
#pragma once
#include <QList>
#include <QMap>
#include <QObject>
#include <type_traits>
#include <utility>

namespace kestrune {

class ObservableBase : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  void refresh() { emit changed(); }
 signals:
  void changed();
};

template <class T>
class Obs : public ObservableBase {
 public:
  explicit Obs(T initial = T{}, QObject* parent = nullptr)
      : ObservableBase(parent), value_(std::move(initial)) {}
  const T& get() const { return value_; }
  // True when the value changed (and readers were told).
  bool set(T v) {
    if (value_ == v) return false;
    value_ = std::move(v);
    emit changed();
    return true;
  }
  // Changes the value in place and notifies.
  template <class F>
  void update(F&& fn) {
    fn(value_);
    emit changed();
  }

 private:
  T value_;
};

template <class T>
class ObsList : public ObservableBase {
 public:
  explicit ObsList(QList<T> initial = {}, QObject* parent = nullptr)
      : ObservableBase(parent), items_(std::move(initial)) {}
  const QList<T>& items() const { return items_; }
  qsizetype size() const { return items_.size(); }
  bool isEmpty() const { return items_.isEmpty(); }
  const T& at(qsizetype i) const { return items_.at(i); }

  bool set(QList<T> v) {
    if (items_ == v) return false;
    items_ = std::move(v);
    emit changed();
    return true;
  }
  void append(T v) {
    items_.append(std::move(v));
    emit changed();
  }
  void insert(qsizetype i, T v) {
    items_.insert(i, std::move(v));
    emit changed();
  }
  bool replace(qsizetype i, T v) {
    if (items_.at(i) == v) return false;
    items_.replace(i, std::move(v));
    emit changed();
    return true;
  }
  void removeAt(qsizetype i) {
    items_.removeAt(i);
    emit changed();
  }
  bool removeOne(const T& v) {
    if (!items_.removeOne(v)) return false;
    emit changed();
    return true;
  }
  void clear() {
    if (items_.isEmpty()) return;
    items_.clear();
    emit changed();
  }

 private:
  QList<T> items_;
};

template <class K, class V>
class ObsMap : public ObservableBase {
 public:
  explicit ObsMap(QMap<K, V> initial = {}, QObject* parent = nullptr)
      : ObservableBase(parent), map_(std::move(initial)) {}
  const QMap<K, V>& map() const { return map_; }
  bool contains(const K& k) const { return map_.contains(k); }
  V value(const K& k, const V& fallback = V{}) const { return map_.value(k, fallback); }
  qsizetype size() const { return map_.size(); }

  bool insert(const K& k, V v) {
    auto it = map_.find(k);
    if (it != map_.end() && *it == v) return false;
    map_.insert(k, std::move(v));
    emit changed();
    return true;
  }
  bool remove(const K& k) {
    if (!map_.remove(k)) return false;
    emit changed();
    return true;
  }
  bool set(QMap<K, V> v) {
    if (map_ == v) return false;
    map_ = std::move(v);
    emit changed();
    return true;
  }
  void clear() {
    if (map_.isEmpty()) return;
    map_.clear();
    emit changed();
  }

 private:
  QMap<K, V> map_;
};

// Runs fn now and again on every change while `context` (usually the widget that shows
// the value) lives. fn may take nothing or the observable itself.
template <class O, class F>
QMetaObject::Connection bind(const O& obs, QObject* context, F fn) {
  static_assert(std::is_base_of_v<ObservableBase, O>);
  auto run = [&obs, fn = std::move(fn)]() mutable {
    if constexpr (std::is_invocable_v<F&>)
      fn();
    else
      fn(obs);
  };
  run();
  return QObject::connect(&obs, &ObservableBase::changed, context, run);
}

}  // namespace kestrune
