// Host value containers: growth, insert/erase edges, views over borrowed storage.
#include "qn/containers.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

TEST(RefDataBuff, SetByteDividesByElementSize) {
    std::array<unsigned char, 10> bytes{};
    qn::RefDataBuff<unsigned int> view;
    EXPECT_EQ(view.size(), 0u);
    EXPECT_EQ(view.data(), nullptr);
    // Ten bytes hold two whole 4-byte elements, so the last two bytes stay outside the view:
    // byteSize is 2 * 4 = 8, not 10.
    view.setByte(bytes.data(), 10);
    EXPECT_EQ(view.size(), 2u);
    EXPECT_EQ(view.byteSize(), 8u);
    EXPECT_EQ(view.dataByte(), bytes.data());
}

TEST(RefDataBuff, DestroyingViewLeavesStorageUntouched) {
    std::vector<double> storage{1.0, 2.0, 3.0};
    {
        // The inner scope ends the view before the storage is compared. A view that freed its
        // pointer would release memory the vector still owns.
        auto view = std::make_unique<qn::RefDataBuff<double>>();
        view->set(storage.data(), storage.size());
        view->data()[1] = 5.0;
    }
    EXPECT_EQ(storage, (std::vector<double>{1.0, 5.0, 3.0}));
}

TEST(RefDataBuff, ThroughTheByteInterfaceAHostFillsTheView) {
    std::array<unsigned long, 4> pixels{};
    qn::RefDataBuff<unsigned long> view;
    qn::IRefByteBuff& asBytes = view;
    // The length is in bytes, so sizeof pixels divides back to 4 elements whatever the platform's
    // size of unsigned long.
    asBytes.setByte(reinterpret_cast<unsigned char*>(pixels.data()), sizeof pixels);
    ASSERT_EQ(view.size(), 4u);
    view.data()[3] = 42;
    EXPECT_EQ(pixels[3], 42u);
}

TEST(PtrList, GrowsToOneThenDoubles) {
    qn::PtrList<int*> list;
    std::vector<std::size_t> capacities;
    int x = 0;
    for (int i = 0; i < 5; ++i) {
        list.add(&x);
        // Read after each add: the third finds capacity 2 full and gets 4, the fourth fits, the
        // fifth doubles to 8.
        capacities.push_back(list.capacity());
    }
    EXPECT_EQ(capacities, (std::vector<std::size_t>{1, 2, 4, 4, 8}));
}

TEST(PtrList, InsertAndEraseKeepOrder) {
    int a = 0, b = 1, c = 2, d = 3;
    qn::PtrList<int*> list;
    list.add(&a);
    list.add(&c);
    list.insert(1, &b);
    // An index equal to the size is valid for insert, unlike for erase below.
    list.insert(static_cast<int>(list.size()), &d);  // at the end: append
    list.insert(0, &d);
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list.get(0), &d);
    EXPECT_EQ(list.get(1), &a);
    EXPECT_EQ(list.get(2), &b);
    EXPECT_EQ(list.get(3), &c);
    EXPECT_EQ(list.get(4), &d);

    // One past the last element: erase answers -1 and leaves the list as it was.
    EXPECT_EQ(list.erase(list.size()), -1);
    EXPECT_EQ(list.size(), 5u);
    EXPECT_EQ(list.erase(0), 0);
    EXPECT_EQ(list.get(0), &a);
    EXPECT_EQ(list.get(1), &b);
    EXPECT_EQ(list.size(), 4u);
}

TEST(PtrList, ClearLeavesPointedObjectsAlive) {
    // These ints belong to the vector, so a clear that deleted the pointers would free memory the
    // list never owned.
    std::vector<int> objects{7, 8};
    qn::PtrList<int*> list;
    list.add(&objects[0]);
    list.add(&objects[1]);
    list.clear();
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(objects, (std::vector<int>{7, 8}));
    // A cleared list is usable again, and the next add lands at index 0.
    list.add(&objects[1]);
    EXPECT_EQ(list.get(0), &objects[1]);
}

TEST(StrList, KeepsOwnCopies) {
    qn::StrList list;
    {
        // The source is first changed and then destroyed, so a list that kept only the pointer
        // would show "changed" or read freed memory.
        std::string text = "chip-A";
        list.add(text.c_str());
        text = "changed";
    }
    list.add("chip-B");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list.get(0), "chip-A");
    EXPECT_STREQ(list.get(1), "chip-B");
}

}  // namespace
