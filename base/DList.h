#pragma once

#include "base/DObject.h"
#include "base/rcptr.h"

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <new>

namespace vosk {

// DList, the library's doubly linked list of counted values, its node and
// its iterator.

// One list node. The value's reference belongs to the list: removal releases
// it and leaves the node's value empty. A removed node keeps its next and prev
// links, so an iterator still on it can step on to the node that followed it.
template <class T>
struct DNode {
    rcptr<DNode> next;
    rcptr<DNode> prev;
    rcptr<T> value;

    DNode() = default;
    DNode(const DNode&) = delete;
    DNode& operator=(const DNode&) = delete;

    // Releases prev, then next. Removed nodes that only other removed nodes
    // hold can form chains as long as the list once was; they are freed one
    // after another by the outermost node destructor of the thread rather than
    // by nested destructor calls.
    ~DNode() {
        Reaper& r = GetReaper();
        if (r.draining) {
            Defer(r, prev);
            Defer(r, next);
            return;
        }
        r.draining = true;
        prev.Release();
        next.Release();
        while (r.size) {
            rcptr<DNode> n(std::move(r.items[--r.size]));
            r.items[r.size].~rcptr<DNode>();
            n.Release();
        }
        ::operator delete(r.items);
        r.items = nullptr;
        r.capacity = 0;
        r.draining = false;
    }

private:
    // Trivially destructible, so that lists destroyed after this thread's
    // locals (static lists at exit) still find it usable; its storage exists
    // only while a chain is being freed.
    struct Reaper {
        rcptr<DNode>* items;
        uint32_t size;
        uint32_t capacity;
        bool draining;
    };

    static Reaper& GetReaper() {
        static thread_local Reaper r{};
        return r;
    }

    static void Defer(Reaper& r, rcptr<DNode>& link) {
        if (!link) return;
        if (link.UseCount() > 1) {
            link.Release();  // not the last reference: nothing is destroyed
            return;
        }
        if (r.size == r.capacity) {
            uint32_t capacity = r.capacity ? r.capacity * 2 : 64;
            rcptr<DNode>* items;
            try {
                items = static_cast<rcptr<DNode>*>(::operator new(sizeof(rcptr<DNode>) * capacity));
            } catch (const std::bad_alloc&) {
                link.Release();  // no room to defer: free it here
                return;
            }
            for (uint32_t i = 0; i < r.size; ++i) {
                ::new (static_cast<void*>(items + i)) rcptr<DNode>(std::move(r.items[i]));
                r.items[i].~rcptr<DNode>();
            }
            ::operator delete(r.items);
            r.items = items;
            r.capacity = capacity;
        }
        ::new (static_cast<void*>(r.items + r.size++)) rcptr<DNode>(std::move(link));
    }
};

// A circular doubly linked list of handles with a sentinel node made on first
// use. Links are counted handles, so iterators stay valid while the list
// changes; only the list's destructor breaks the sentinel's cycle. A list, its
// nodes and its iterators are used by one thread at a time.
template <class T>
class DList : public DObject {
public:
    using Node = DNode<T>;

    class Iterator {
    public:
        Iterator() = default;
        explicit Iterator(rcptr<Node> n) : node_(std::move(n)) {}

        // A copy of the value handle (count + 1); empty for the end and for a
        // node that was removed.
        rcptr<T> operator*() const { return node_ ? node_->value : rcptr<T>(); }
        rcptr<T> Get() const { return **this; }
        // The value handle itself, without counting.
        const rcptr<T>& Value() const {
            static const rcptr<T>* const none = new rcptr<T>();  // never destroyed
            return node_ ? node_->value : *none;
        }
        T* operator->() const { return node_ ? node_->value.get() : nullptr; }

        // An iterator on the following node; this one is unchanged.
        Iterator Next() const { return Iterator(node_ ? node_->next : rcptr<Node>()); }

        Iterator& operator++() {
            if (node_) {
                rcptr<Node> n = node_->next;
                node_ = std::move(n);
            }
            return *this;
        }
        Iterator operator++(int) {
            Iterator old = *this;
            ++*this;
            return old;
        }

        bool operator==(const Iterator& o) const { return node_ == o.node_; }

        const rcptr<Node>& GetNode() const { return node_; }

    private:
        rcptr<Node> node_;
    };

    DList() = default;
    DList(const DList&) = delete;
    DList& operator=(const DList&) = delete;

    ~DList() override {
        if (!sentinel_) return;
        RemoveAll();
        sentinel_->next.Reset();
        sentinel_->prev.Reset();
        sentinel_.Reset();
    }

    Iterator Begin() const { return Iterator(Sentinel()->next); }
    Iterator End() const { return Iterator(Sentinel()); }
    Iterator begin() const { return Begin(); }
    Iterator end() const { return End(); }

    rcptr<T> GetHead() const { return *Begin(); }
    uint32_t GetCount() const { return count_; }

    // Inserts before `position` (an empty iterator means the end) and returns
    // an iterator on the new node. Inserting before a removed node would
    // corrupt the links and is refused.
    Iterator Insert(const Iterator& position, const rcptr<T>& value) {
        const rcptr<Node>& s = Sentinel();
        rcptr<Node> at = position.GetNode() ? position.GetNode() : s;
        if (!IsLinked(at))
            throw std::logic_error("DList: insert before a node that is not in a list");
        rcptr<Node> n;
        n.New();
        n->next = at;
        n->prev = at->prev;
        n->value = value;
        at->prev->next = n;
        at->prev = n;
        ++count_;
        return Iterator(std::move(n));
    }

    Iterator Add(const rcptr<T>& value) { return Insert(End(), value); }

    // Unlinks the node and returns an iterator on the node that followed it.
    // The end position, an empty iterator and a node already removed change
    // nothing. The value is released last, so an element's destructor may use
    // the list.
    Iterator Remove(const Iterator& position) {
        const rcptr<Node>& s = Sentinel();
        const rcptr<Node>& at = position.GetNode();
        if (!at || at == s) return Iterator(s);
        if (!IsLinked(at)) return Iterator(at->next);
        at->prev->next = at->next;
        at->next->prev = at->prev;
        --count_;
        Iterator following(at->next);
        rcptr<T> value;
        value.Attach(at->value);
        value.Release();
        return following;
    }

    void RemoveAll() {
        while (count_ != 0) Remove(Begin());
    }

private:
    const rcptr<Node>& Sentinel() const {
        if (!sentinel_) {
            sentinel_.New();
            sentinel_->next = sentinel_;
            sentinel_->prev = sentinel_;
        }
        return sentinel_;
    }

    // A node is in a list when its predecessor still points at it; removal
    // redirects both neighbours, and nodes are never linked again.
    static bool IsLinked(const rcptr<Node>& n) { return n->prev && n->prev->next == n; }

    mutable rcptr<Node> sentinel_;
    uint32_t count_ = 0;
};

}  // namespace vosk
