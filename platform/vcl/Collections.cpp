/*
 * Items register themselves in their collection's vector when constructed and unregister in their
 * destructor. Delete and Clear therefore only delete items, and each item's destructor does the
 * removal from the list.
 */
#include "platform/vcl/Collections.h"

#include <algorithm>

TCollectionItem::TCollectionItem(TCollection* collection) : collection_(collection) {
  if (collection_) collection_->items_.push_back(this);
}

// An item built with a null collection has no list to leave.
TCollectionItem::~TCollectionItem() {
  if (!collection_) return;
  auto& items = collection_->items_;
  items.erase(std::remove(items.begin(), items.end(), this), items.end());
}

int TCollectionItem::Index() const {
  if (!collection_) return -1;
  const auto& items = collection_->items_;
  auto it = std::find(items.begin(), items.end(), this);
  return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

TCollection::TCollection(ItemFactory factory) : factory_(std::move(factory)) {}

TCollection::~TCollection() { Clear(); }

// Without a factory, a plain TCollectionItem is made.
TCollectionItem* TCollection::Add() { return factory_ ? factory_(this) : new TCollectionItem(this); }

TCollectionItem* TCollection::Item(int index) const {
  if (index < 0 || index >= Count()) throw Exception(Format("List index out of bounds (%d)", index));
  return items_[static_cast<size_t>(index)];
}

void TCollection::Delete(int index) { delete Item(index); }

// Each delete erases the item from items_ through its destructor, so the vector shrinks and the
// loop ends. Taking the last item keeps each erase cheap.
void TCollection::Clear() {
  while (!items_.empty()) delete items_.back();
}
