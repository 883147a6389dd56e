#pragma once
// Collections: a list of items that the collection owns and frees. An item
// enters its collection when it is made (the collection's Add makes one through
// the item factory) and leaves it when it is freed.
#include <functional>
#include <vector>
#include "platform/vcl/Classes.h"

class TCollection;

class TCollectionItem : public TPersistent {
 public:
  explicit TCollectionItem(TCollection* collection);
  ~TCollectionItem() override;
  TCollectionItem(const TCollectionItem&) = delete;
  TCollectionItem& operator=(const TCollectionItem&) = delete;
  TCollection* Collection() const { return collection_; }
  int Index() const;

 private:
  friend class TCollection;
  TCollection* collection_;
};

class TCollection : public TPersistent {
 public:
  using ItemFactory = std::function<TCollectionItem*(TCollection*)>;
  explicit TCollection(ItemFactory factory);
  ~TCollection() override;
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;

  TCollectionItem* Add();
  int Count() const { return static_cast<int>(items_.size()); }
  // Raises Exception for an index outside 0 .. Count - 1.
  TCollectionItem* Item(int index) const;
  void Delete(int index);
  void Clear();
  // What the collection reports as its owner to streaming and design tools.
  virtual TPersistent* GetOwner() const { return nullptr; }

 private:
  friend class TCollectionItem;
  ItemFactory factory_;
  std::vector<TCollectionItem*> items_;
};

// A collection that names its owner.
class TOwnedCollection : public TCollection {
 public:
  TOwnedCollection(TPersistent* owner, ItemFactory factory) : TCollection(std::move(factory)), owner_(owner) {}
  TPersistent* GetOwner() const override { return owner_; }

 private:
  TPersistent* owner_;
};
