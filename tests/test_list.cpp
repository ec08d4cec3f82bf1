// List kernel: slot handout, remove/undo, search, reverse, merge sort, index
// order, construction and the list pass without value sort.
#include <gtest/gtest.h>

#include <new>
#include <utility>
#include <vector>

#include "briv_kernels.h"

using namespace briv;

namespace {

using Entry = std::pair<uint16_t, int16_t>;  // (data, idx)

// Walks the links until the null pointer, so the list must end. The pairs are copies, so a result
// taken before a call can be compared with one taken after it. The data word goes through uint16_t
// so that expected values can be written as 0x8080 rather than as negative numbers.
std::vector<Entry> entries(const list_node* list)
{
    std::vector<Entry> out;
    for (; list != nullptr; list = list->next) {
        out.emplace_back(static_cast<uint16_t>(list->item->data), list->item->idx);
    }
    return out;
}

std::vector<int16_t> indices(const list_node* list)
{
    std::vector<int16_t> out;
    for (const Entry& e : entries(list)) {
        out.push_back(e.second);
    }
    return out;
}

// Up to 16 nodes and items built by hand, linked in the given order.
struct HandList {
    // The nodes and items live inside the object itself, one per slot, and the pointers below lead
    // into these two arrays. A HandList must therefore outlive every list built from it.
    alignas(list_node) uint8_t nodes[16 * LIST_NODE_SLOT];
    alignas(list_item) uint8_t items[16 * LIST_ITEM_SLOT];
    // node[i] and item[i] keep the position i of the original content however the list is relinked
    // later, which lets the tests check identity and not just values. Entries past the content's
    // size are left unset.
    list_node* node[16];
    list_item* item[16];

    explicit HandList(const std::vector<Entry>& content)
    {
        const size_t n = content.size();
        for (size_t i = 0; i < n; ++i) {
            item[i] = new (items + i * LIST_ITEM_SLOT)
                list_item{static_cast<int16_t>(content[i].first), content[i].second};
            node[i] = new (nodes + i * LIST_NODE_SLOT) list_node{nullptr, item[i]};
        }
        // Written as i + 1 < n because n is unsigned: n - 1 would wrap for empty content. The last
        // node keeps the null link it was constructed with.
        for (size_t i = 0; i + 1 < n; ++i) {
            node[i]->next = node[i + 1];
        }
    }
};

TEST(ListInsert, LastSlotOfEachAreaIsNeverHandedOut)
{
    // n slots in each area, the head taking none of them: n - 1 insertions succeed.
    struct Case {
        uint32_t node_slots, item_slots;
        uint32_t accepted;
    };
    // The smaller area decides: {4, 9} and {9, 4} both accept 4 - 1 = 3. With a single slot in
    // either area nothing can be inserted at all.
    const Case cases[] = {{4, 4, 3}, {4, 9, 3}, {9, 4, 3}, {1, 5, 0}, {5, 1, 0}};
    for (const Case& c : cases) {
        alignas(list_node) uint8_t region[16 * LIST_NODE_SLOT + 16 * LIST_ITEM_SLOT];
        HandList head_only({{0x8080, 0}});
        list_node* head = head_only.node[0];
        uint8_t* node_free = region;
        uint8_t* node_end = region + c.node_slots * LIST_NODE_SLOT;
        // The item area starts behind 16 node slots in every case, so a case with fewer node slots
        // leaves a gap and the two areas never overlap.
        uint8_t* item_free = region + 16 * LIST_NODE_SLOT;
        uint8_t* item_end = item_free + c.item_slots * LIST_ITEM_SLOT;
        uint32_t accepted = 0;
        // Two attempts more than can succeed, so that a refusal is also repeated on an area that
        // is already full.
        for (uint32_t i = 0; i < c.accepted + 2; ++i) {
            const list_item info{static_cast<int16_t>(i), static_cast<int16_t>(i + 100)};
            // The state before the call: a success must use exactly these two slots, and a refusal
            // must leave both cursors and the link as they were. With {4, 9} the fourth call fails
            // for want of a node, and the item cursor must not move either.
            uint8_t* const nf = node_free;
            uint8_t* const itf = item_free;
            list_node* const first = head->next;
            list_node* made = briv_list_insert_new(head, &info, &node_free, &item_free, node_end, item_end);
            if (made == nullptr) {
                EXPECT_EQ(node_free, nf);
                EXPECT_EQ(item_free, itf);
                EXPECT_EQ(head->next, first);
                continue;
            }
            ++accepted;
            EXPECT_EQ(reinterpret_cast<uint8_t*>(made), nf);
            EXPECT_EQ(reinterpret_cast<uint8_t*>(made->item), itf);
            EXPECT_EQ(made->next, first);
            EXPECT_EQ(made->item->idx, info.idx);
        }
        EXPECT_EQ(accepted, c.accepted) << c.node_slots << " node slots, " << c.item_slots << " item slots";
    }
}

TEST(ListInsert, NewNodesGoDirectlyBehindTheGivenNode)
{
    alignas(list_node) uint8_t region[8 * LIST_NODE_SLOT + 8 * LIST_ITEM_SLOT];
    HandList h({{0x8080, 0}});
    uint8_t* node_free = region;
    uint8_t* item_free = region + 8 * LIST_NODE_SLOT;
    const list_item a{0x1111, 1};
    const list_item b{0x2222, 2};
    briv_list_insert_new(h.node[0], &a, &node_free, &item_free, region + 8 * LIST_NODE_SLOT,
                         item_free + 8 * LIST_ITEM_SLOT);
    // The first insertion has advanced item_free, so the end of the item area is now counted from
    // the region's start; item_free plus eight slots would lie one slot too far.
    briv_list_insert_new(h.node[0], &b, &node_free, &item_free, region + 8 * LIST_NODE_SLOT,
                         region + 8 * LIST_NODE_SLOT + 8 * LIST_ITEM_SLOT);
    EXPECT_EQ(entries(h.node[0]), (std::vector<Entry>{{0x8080, 0}, {0x2222, 2}, {0x1111, 1}}));
}

TEST(ListEdit, RemoveThenUndoRestoresTheList)
{
    HandList h({{0xa, 1}, {0xb, 2}, {0xc, 3}, {0xd, 4}});  // W, X, Y, Z
    // Removing X unlinks the node behind it, not X's own node: node[1] takes over Y's item, and
    // node[2] comes back carrying X's. No predecessor has to be found, but a pointer to node[1]
    // now reads Y.
    list_node* removed = briv_list_remove(h.node[1]);
    EXPECT_EQ(removed, h.node[2]);
    EXPECT_EQ(removed->next, nullptr);
    EXPECT_EQ(removed->item, h.item[1]);
    EXPECT_EQ(entries(h.node[0]), (std::vector<Entry>{{0xa, 1}, {0xc, 3}, {0xd, 4}}));
    EXPECT_EQ(h.node[0]->next, h.node[1]);
    EXPECT_EQ(h.node[1]->next, h.node[3]);

    EXPECT_EQ(briv_list_undo_remove(removed, h.node[1]), removed);
    // Equal contents would not show whether the nodes themselves are back in their old order, so
    // each node is checked for its own item.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(h.node[i]->item, h.item[i]);
    }
    EXPECT_EQ(entries(h.node[0]), (std::vector<Entry>{{0xa, 1}, {0xb, 2}, {0xc, 3}, {0xd, 4}}));
}

TEST(ListFind, ByIndexOrByLowByte)
{
    // Index 5 occurs twice and low byte 0 occurs twice, so the cases below also show that the
    // first match from the start is the one returned.
    HandList h({{static_cast<uint16_t>(0x8080), 0}, {0x0100, 5}, {0x0000, 7}, {0x1292, 5}, {0x1212, 9}});
    struct Case {
        int16_t data, idx;
        int found;  // index of the node found, -1 for none
    };
    const Case cases[] = {
        {0x7777, 5, 1},    // by idx, whatever the data
        {0, 9, 4},
        {0, 3, -1},
        {0x100, -1, -1},   // outside 0-255 matches nothing, though a low byte is 0
        {0x00, -1, 1},     // low byte of 0x0100
        {0x80, -1, 0},     // the head item 0x8080
        {0x12, -1, 4},     // the cached 0x1292 does not match its uncached low byte
        {0x92, -1, 3},
        {-1, -1, -1},
    };
    for (const Case& c : cases) {
        const list_item key{c.data, c.idx};
        list_node* hit = briv_list_find(h.node[0], &key);
        EXPECT_EQ(hit, c.found < 0 ? nullptr : h.node[c.found]) << c.data << "/" << c.idx;
    }
    // Only the head has index 0, so a search that starts one node later must miss it.
    const list_item key{0, 0};
    EXPECT_EQ(briv_list_find(nullptr, &key), nullptr);
    EXPECT_EQ(briv_list_find(h.node[1], &key), nullptr);  // the walk starts at the given node
}

TEST(ListReverse, ReversesInPlace)
{
    HandList one({{1, 1}});
    EXPECT_EQ(briv_list_reverse(one.node[0]), one.node[0]);
    EXPECT_EQ(one.node[0]->next, nullptr);
    EXPECT_EQ(briv_list_reverse(nullptr), nullptr);

    HandList h({{1, 1}, {2, 2}, {3, 3}});
    list_node* r = briv_list_reverse(h.node[0]);
    // The nodes are relinked rather than their items exchanged: the old last node is the new head,
    // and the old head is now the tail. A caller has to go on with the returned pointer.
    EXPECT_EQ(r, h.node[2]);
    EXPECT_EQ(indices(r), (std::vector<int16_t>{3, 2, 1}));
}

// Filled by recording_cmp and cleared by the test before each sort, so that it holds the calls of
// one sort only.
std::vector<std::pair<int16_t, int16_t>> g_calls;

int32_t recording_cmp(list_item* a, list_item* b, run_context* ctx)
{
    g_calls.emplace_back(a->idx, b->idx);
    return cmp_idx(a, b, ctx);
}

TEST(ListSort, ComparisonOrderAndStability)
{
    struct Case {
        std::vector<int16_t> idx;
        std::vector<std::pair<int16_t, int16_t>> calls;
        std::vector<int16_t> sorted;
    };
    // The calls are those of a merge of runs of length 1, then 2, then 4. For 3, 1, 2 the first
    // pass compares 3 with 1 and leaves 2 alone; the second merges {1, 3} with {2} by comparing 1
    // with 2, then 3 with 2. The order of calls matters because cmp_complex updates the context's
    // CRC while comparing, so another order could give another checksum.
    const Case cases[] = {
        {{7}, {}, {7}},
        {{3, 1, 2}, {{3, 1}, {1, 2}, {3, 2}}, {1, 2, 3}},
        {{2, 1, 4, 3}, {{2, 1}, {4, 3}, {1, 3}, {2, 3}}, {1, 2, 3, 4}},
        // Once the right run is used up, the rest of the left run follows without a call.
        {{5, 4, 3, 2, 1}, {{5, 4}, {3, 2}, {4, 2}, {4, 3}, {2, 1}}, {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        std::vector<Entry> content;
        for (int16_t i : c.idx) {
            content.emplace_back(0, i);
        }
        HandList h(content);
        g_calls.clear();
        list_node* sorted = briv_list_mergesort(h.node[0], recording_cmp, nullptr);
        EXPECT_EQ(g_calls, c.calls);
        EXPECT_EQ(indices(sorted), c.sorted);
    }

    // Equal indices keep their order after one call.
    HandList eq({{0xaaaa, 4}, {0xbbbb, 4}});
    g_calls.clear();
    list_node* sorted = briv_list_mergesort(eq.node[0], recording_cmp, nullptr);
    EXPECT_EQ(g_calls.size(), 1u);
    // A comparison result of 0 takes the left item first. That empties the left run, so the right
    // one follows without a second call.
    EXPECT_EQ(sorted, eq.node[0]);
    EXPECT_EQ(sorted->next, eq.node[1]);
}

TEST(ListSort, IndexComparisonRebuildsLowByteOnlyWithoutContext)
{
    // The low byte 0x92 is a cached value. A comparison with a null context copies the high byte
    // 0x12 over it, giving 0x1212; words such as 0xffff and 0x8080, whose bytes are equal, come
    // out unchanged.
    list_item a{0x1292, 1};
    list_item b{static_cast<int16_t>(0xffff), 2};
    list_item head{static_cast<int16_t>(0x8080), 0};
    EXPECT_EQ(cmp_idx(&a, &b, nullptr), -1);
    EXPECT_EQ(a.data, 0x1212);
    EXPECT_EQ(static_cast<uint16_t>(b.data), 0xffff);
    EXPECT_EQ(cmp_idx(&head, &a, nullptr), -1);
    EXPECT_EQ(static_cast<uint16_t>(head.data), 0x8080);

    run_context ctx = {};
    list_item c{0x1292, 0};
    EXPECT_EQ(cmp_idx(&c, &a, &ctx), -1);
    EXPECT_EQ(c.data, 0x1292);

    // The extremes of the index range: -32768 - 32767 = -65535 does not fit 16 bits, so the
    // difference has to be formed and returned in a wider type.
    list_item lo{0, -32768};
    list_item hi{0, 32767};
    EXPECT_EQ(cmp_idx(&lo, &hi, nullptr), -65535);
    EXPECT_EQ(cmp_idx(&hi, &lo, nullptr), 65535);
}

// A list region inside a larger buffer filled with a marker, to see that
// construction writes nothing past the item area.
struct Region {
    alignas(16) uint8_t bytes[2100];
    Region() { for (uint8_t& b : bytes) b = 0xa5; }
};

TEST(ListInit, Seed8In400Bytes)
{
    Region r;
    list_node* list = briv_list_init(400, r.bytes, 8);
    // Ascending by index, with the head at 0 and the closing item at 32767. There are 17 entries
    // for 18 slots because the last slot is never handed out.
    const std::vector<Entry> expected = {
        {0x8080, 0},    {0x3636, 1},    {0x2d2d, 2},    {0x4040, 7},    {0x0000, 15},   {0x7f7f, 256},
        {0x7676, 513},  {0x6d6d, 770},  {0x6464, 1027}, {0x2424, 1035}, {0x5b5b, 1284}, {0x1b1b, 1292},
        {0x5252, 1541}, {0x1212, 1549}, {0x4949, 1798}, {0x0909, 1806}, {0xffff, 32767},
    };
    EXPECT_EQ(entries(list), expected);
    EXPECT_EQ(list, reinterpret_cast<list_node*>(r.bytes));  // the head stays first
    // count 18: 18 node slots and 18 item slots; nothing behind them is touched.
    for (size_t i = 18 * LIST_ELEMENT_BYTES; i < sizeof r.bytes; ++i) {
        ASSERT_EQ(r.bytes[i], 0xa5) << "byte " << i;
    }
}

TEST(ListInit, SmallestRegionAndLengths)
{
    Region r;
    EXPECT_EQ(entries(briv_list_init(120, r.bytes, 0)),
              (std::vector<Entry>{{0x8080, 0}, {0x0000, 513}, {0xffff, 32767}}));
    struct Case {
        uint32_t size;
        int16_t seed;
        size_t nodes;
    };
    // The lengths follow size / 20 - 3 with the division rounded down: 2019 gives 100 - 3 = 97,
    // 2020 gives 101 - 3 = 98. The seed does not change the length. By the same count 120 bytes
    // give the three nodes above, and 119 bytes are refused with a null pointer.
    const Case cases[] = {{2000, 0, 97}, {2000, 0x3415, 97}, {2000, -1, 97}, {2019, 5, 97},
                          {2020, 5, 98}, {666, 0, 30},      {139, 0, 3},     {140, 0, 4}};
    for (const Case& c : cases) {
        Region fresh;
        EXPECT_EQ(entries(briv_list_init(c.size, fresh.bytes, c.seed)).size(), c.nodes) << c.size;
    }
    EXPECT_EQ(briv_list_init(119, r.bytes, 0), nullptr);
    EXPECT_EQ(briv_list_init(0, r.bytes, 0), nullptr);
}

TEST(ListInit, SharedIndexZeroKeepsTheHeadFirst)
{
    Region r;
    list_node* list = briv_list_init(2000, r.bytes, 23);
    const std::vector<Entry> e = entries(list);
    // Stops the test here if the list is too short, since e[1] is read below.
    ASSERT_GE(e.size(), 2u);
    EXPECT_EQ(e[0], (Entry{0x8080, 0}));
    EXPECT_EQ(e[1].second, 0);  // the item at c = 23 shares index 0 with the head
}

TEST(ListPass, ResultsWithoutValueSort)
{
    struct Case {
        uint32_t size;
        int16_t seed1, seed3, start;
        uint16_t result;
    };
    // With start -1, a seed3 of -5 gives the same result as 0.
    const Case cases[] = {
        {400, 8, 8, -1, 0xf2db},      {400, 8, 8, 0, 0xb26a},      {400, 8, 0, -1, 0xcd0d},
        {400, 8, -5, -1, 0xcd0d},     {400, 8, 0, 0, 0x9b7a},      {2000, 0, 102, -1, 0x6ed5},
        {2000, 0, 102, 0, 0x6ca7},    {2000, 0x3415, 102, -1, 0x1d75}, {120, 0, 102, -1, 0xf341},
        {120, 0, 102, 0, 0xed5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, seed " << c.seed1 << ", seed3 " << c.seed3
                                        << ", start " << c.start);
        Region r;
        run_context ctx = {};
        ctx.seed1 = c.seed1;
        ctx.seed3 = c.seed3;
        // A recognisable nonzero start value, so that any folding into the context's CRC during
        // the pass would show.
        ctx.crc = 0x4321;
        ctx.list_root = briv_list_init(c.size, r.bytes, c.seed1);
        const std::vector<Entry> before = entries(ctx.list_root);
        EXPECT_EQ(briv_bench_list(&ctx, c.start), c.result);
        EXPECT_EQ(entries(ctx.list_root), before);  // the list as it was found
        // A second pass over the same list must repeat the result, which shows that the first left
        // behind nothing that the pass depends on.
        EXPECT_EQ(briv_bench_list(&ctx, c.start), c.result);
        EXPECT_EQ(ctx.crc, 0x4321);  // no workload ran
        EXPECT_EQ(ctx.crcmatrix, 0);
        EXPECT_EQ(ctx.crcstate, 0);
    }
}

TEST(ItemValue, TypesCachingAndChecksum)
{
    run_context ctx = {};
    ctx.crc = 0;
    int16_t data = 0x1212;  // type 2: the data word is its own value
    EXPECT_EQ(calc_func(&data, &ctx), 18);
    // The low seven bits of 0x1212 are 0x12 = 18. The result is stored back as 0x80 | 0x12 = 0x92
    // in the low byte, bit 7 marking it as cached, while the high byte keeps the original. The CRC
    // takes the whole word from before the change, not the value 18.
    EXPECT_EQ(data, 0x1292);
    EXPECT_EQ(ctx.crc, crcu16(0x1212, 0));
    const uint16_t crc = ctx.crc;
    EXPECT_EQ(calc_func(&data, &ctx), 18);  // cached: nothing changes
    EXPECT_EQ(data, 0x1292);
    EXPECT_EQ(ctx.crc, crc);

    list_item head{static_cast<int16_t>(0x8080), 0};
    list_item tail{static_cast<int16_t>(0xffff), 32767};
    // Both items count as cached because bit 7 is set: 0x80 holds 0 and 0xff holds 127, so the
    // difference is -127 and no CRC changes.
    EXPECT_EQ(cmp_complex(&head, &tail, &ctx), -127);
    EXPECT_EQ(ctx.crc, crc);
    EXPECT_EQ(ctx.crcmatrix, 0);
    EXPECT_EQ(ctx.crcstate, 0);

    // Types 2 to 7 take (operand << 3) | type; the left item is evaluated first.
    list_item a{0x7f7f, 1};
    // 0x2d is (5 << 3) | 5, operand 5 and type 5, with the value 45; 0x7f is operand 15 and type
    // 7, with the value 127.
    list_item b{0x2d2d, 2};
    ctx.crc = 0x1111;
    EXPECT_EQ(cmp_complex(&a, &b, &ctx), 0x7f - 0x2d);
    // The nesting fixes the order of evaluation: a's word is folded into 0x1111 first, and b's
    // into that result.
    EXPECT_EQ(ctx.crc, crcu16(0x2d2d, crcu16(0x7f7f, 0x1111)));
}

}  // namespace
