// Value containers that cross the host boundary: typed data views, pointer lists and
// string lists. Their virtual tables are part of the host ABI; keep the slot order.
#pragma once

#include <cstdint>
#include <string>

#include "qn/detail/growable_array.h"

namespace qn {

/// Untyped face of a data view; a host frame points it at its pixel storage.
class IRefByteBuff {
public:
    virtual std::uint64_t size() const = 0;
    virtual std::uint64_t byteSize() const = 0;
    virtual unsigned char* dataByte() = 0;
    virtual void setByte(const unsigned char* bytes, std::uint64_t byteCount) = 0;

protected:
    ~IRefByteBuff() = default;
};

template <typename T>
class IRefDataBuff : public IRefByteBuff {
public:
    virtual T* data() = 0;
    virtual const T* data() const = 0;
    virtual void set(T* elements, std::uint64_t count) = 0;

protected:
    ~IRefDataBuff() = default;
};

/// Non-owning view of count elements of T.
template <typename T>
class RefDataBuff final : public IRefDataBuff<T> {
public:
    RefDataBuff() = default;
    RefDataBuff(T* elements, std::uint64_t count) : size_(count), data_(elements) {}

    std::uint64_t size() const override { return size_; }
    std::uint64_t byteSize() const override { return size_ * sizeof(T); }
    unsigned char* dataByte() override { return reinterpret_cast<unsigned char*>(data_); }
    void setByte(const unsigned char* bytes, std::uint64_t byteCount) override {
        // The host hands its storage as bytes; the view writes through it.
        data_ = reinterpret_cast<T*>(const_cast<unsigned char*>(bytes));
        size_ = byteCount / sizeof(T);
    }
    T* data() override { return data_; }
    const T* data() const override { return data_; }
    void set(T* elements, std::uint64_t count) override {
        data_ = elements;
        size_ = count;
    }
    virtual ~RefDataBuff() = default;

private:
    std::uint64_t size_ = 0;
    T* data_ = nullptr;
};

template <typename T>
class IPtrList {
public:
    virtual std::uint32_t size() const = 0;
    virtual T get(std::uint32_t index) const = 0;
    virtual void add(T item) = 0;
    virtual void insert(int index, T item) = 0;
    virtual int erase(std::uint32_t index) = 0;
    virtual void clear() = 0;

protected:
    ~IPtrList() = default;
};

/// Growable list of pointers; never owns what they point to.
template <typename T>
class PtrList final : public IPtrList<T> {
public:
    std::uint32_t size() const override { return static_cast<std::uint32_t>(items_.size()); }
    T get(std::uint32_t index) const override { return items_[index]; }
    void add(T item) override { items_.insert(items_.size(), item); }
    void insert(int index, T item) override {
        items_.insert(static_cast<std::size_t>(index), item);
    }
    int erase(std::uint32_t index) override {
        if (index >= items_.size()) return -1;
        items_.erase(index);
        return 0;
    }
    void clear() override { items_.clear(); }
    virtual ~PtrList() = default;

    [[nodiscard]] std::size_t capacity() const noexcept { return items_.capacity(); }

private:
    detail::GrowableArray<T> items_;
};

class IStrList {
public:
    virtual std::uint32_t size() const = 0;
    virtual const char* get(std::uint32_t index) const = 0;
    virtual void add(const char* text) = 0;
    virtual void clear() = 0;

protected:
    ~IStrList() = default;
};

/// Growable list of owned copies of strings.
class StrList final : public IStrList {
public:
    std::uint32_t size() const override { return static_cast<std::uint32_t>(items_.size()); }
    const char* get(std::uint32_t index) const override { return items_[index].c_str(); }
    void add(const char* text) override { items_.insert(items_.size(), std::string(text)); }
    void clear() override { items_.clear(); }
    virtual ~StrList() = default;

private:
    detail::GrowableArray<std::string> items_;
};

}  // namespace qn
