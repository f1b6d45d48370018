// Objects an instance shares between its parts, kept by their type and a text tag.
#pragma once
#include <QString>
#include <map>
#include <memory>
#include <typeindex>
#include <utility>

#include "runtime/errors.h"
#include "runtime/wiring.h"

namespace kestrune {

class Registry {
 public:
  // Replaces what was there under the same type and tag.
  template <class T>
  std::shared_ptr<T> put(const QString& tag, std::shared_ptr<T> object, bool permanent = false) {
    entries_[key<T>(tag)] = Entry{object, permanent};
    return object;
  }
  template <class T>
  std::shared_ptr<T> put(std::shared_ptr<T> object, bool permanent = false) {
    return put<T>(QString(), std::move(object), permanent);
  }

  // The object; NotRegistered when there is none.
  template <class T>
  std::shared_ptr<T> find(const QString& tag = QString()) const {
    auto it = entries_.find(key<T>(tag));
    if (it == entries_.end())
      throw NotRegistered(std::string("\"") + typeid(T).name() + "\" not found. You need to call put(" +
                          typeid(T).name() + ") with tag \"" + tag.toStdString() + "\"");
    return std::static_pointer_cast<T>(it->second.object);
  }
  template <class T>
  std::shared_ptr<T> tryFind(const QString& tag = QString()) const {
    auto it = entries_.find(key<T>(tag));
    return it == entries_.end() ? nullptr : std::static_pointer_cast<T>(it->second.object);
  }
  // What the start-up installed for the window's parts: the object, or null after reporting
  // `what` as missing (see missingWiring).
  template <class T>
  std::shared_ptr<T> wired(const QString& what, const QString& tag = QString()) const {
    auto found = tryFind<T>(tag);
    if (!found) missingWiring(what);
    return found;
  }
  template <class T>
  bool isRegistered(const QString& tag = QString()) const {
    return entries_.count(key<T>(tag)) != 0;
  }
  template <class T>
  bool isPermanent(const QString& tag = QString()) const {
    auto it = entries_.find(key<T>(tag));
    return it != entries_.end() && it->second.permanent;
  }
  // Removing what is not there does nothing; true when something was removed.
  template <class T>
  bool remove(const QString& tag = QString()) {
    return entries_.erase(key<T>(tag)) != 0;
  }
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::shared_ptr<void> object;
    bool permanent = false;
  };
  using Key = std::pair<std::type_index, QString>;
  template <class T>
  static Key key(const QString& tag) {
    return {std::type_index(typeid(T)), tag};
  }
  std::map<Key, Entry> entries_;
};

}  // namespace kestrune
