// List kernel: a singly linked list of value/index records built inside its
// region, its primitives, its merge sort, item evaluation and the list pass.
#include "briv_kernels.h"

namespace briv {

void copy_info(list_item* to, const list_item* from)
{
    to->data = from->data;
    to->idx = from->idx;
}

// Hands out the next node slot and item slot and links the new node behind
// `insert_point`. A slot that would end at or past its area's end is refused,
// so the last slot of each area is never handed out. A refused insertion
// changes nothing.
list_node* briv_list_insert_new(list_node* insert_point, const list_item* info,
                                uint8_t** node_free, uint8_t** item_free,
                                const uint8_t* node_end, const uint8_t* item_end)
{
    if (node_end - *node_free <= static_cast<ptrdiff_t>(LIST_NODE_SLOT)) {
        return nullptr;
    }
    if (item_end - *item_free <= static_cast<ptrdiff_t>(LIST_ITEM_SLOT)) {
        return nullptr;
    }
    list_node* node = new (*node_free) list_node{insert_point->next, nullptr};
    *node_free += LIST_NODE_SLOT;
    insert_point->next = node;

    node->item = new (*item_free) list_item{};
    copy_info(node->item, info);
    *item_free += LIST_ITEM_SLOT;
    return node;
}

// Unlinks the successor of `item`; the item that stood at `item` leaves the list
// with the unlinked node and the one behind it moves up.
list_node* briv_list_remove(list_node* item)
{
    list_node* ret = item->next;
    list_item* tmp = item->item;
    item->item = ret->item;
    ret->item = tmp;
    item->next = ret->next;
    ret->next = nullptr;
    return ret;
}

list_node* briv_list_undo_remove(list_node* item_removed, list_node* item_modified)
{
    list_item* tmp = item_removed->item;
    item_removed->item = item_modified->item;
    item_modified->item = tmp;
    item_removed->next = item_modified->next;
    item_modified->next = item_removed;
    return item_removed;
}

// By idx while the key's idx is 0 or more; otherwise by the low byte of data,
// cached flag included.
list_node* briv_list_find(list_node* list, const list_item* info)
{
    if (info->idx >= 0) {
        while (list != nullptr && list->item->idx != info->idx) {
            list = list->next;
        }
    } else {
        while (list != nullptr && static_cast<int>(static_cast<uint16_t>(list->item->data) & 0xffu) != info->data) {
            list = list->next;
        }
    }
    return list;
}

list_node* briv_list_reverse(list_node* list)
{
    list_node* prev = nullptr;
    while (list != nullptr) {
        list_node* next = list->next;
        list->next = prev;
        prev = list;
        list = next;
    }
    return prev;
}

// Bottom-up merge sort by relinking. The comparison is called only while both
// runs hold a node, left run's item first; a result of 0 or less takes the left
// node, so the sort is stable.
list_node* briv_list_mergesort(list_node* list, list_cmp cmp, run_context* ctx)
{
    int32_t insize = 1;
    for (;;) {
        list_node* p = list;
        list_node* tail = nullptr;
        list = nullptr;
        int32_t nmerges = 0;

        while (p != nullptr) {
            ++nmerges;
            list_node* q = p;
            int32_t psize = 0;
            while (psize < insize) {
                ++psize;
                q = q->next;
                if (q == nullptr) {
                    break;
                }
            }
            int32_t qsize = insize;

            while (psize > 0 || (qsize > 0 && q != nullptr)) {
                list_node* e;
                if (psize == 0) {
                    e = q;
                    q = q->next;
                    --qsize;
                } else if (qsize == 0 || q == nullptr) {
                    e = p;
                    p = p->next;
                    --psize;
                } else if (cmp(p->item, q->item, ctx) <= 0) {
                    e = p;
                    p = p->next;
                    --psize;
                } else {
                    e = q;
                    q = q->next;
                    --qsize;
                }
                if (tail != nullptr) {
                    tail->next = e;
                } else {
                    list = e;
                }
                tail = e;
            }
            p = q;
        }
        tail->next = nullptr;

        if (nmerges <= 1) {
            return list;
        }
        insize *= 2;
    }
}

// Bits 0-7 receive a copy of bits 8-15: clears a cached value and restores the
// item's type and operand.
static void rebuild_low_byte(list_item* item)
{
    const uint16_t d = static_cast<uint16_t>(item->data);
    item->data = static_cast<int16_t>((d & 0xff00u) | ((d >> 8) & 0xffu));
}

int32_t cmp_idx(list_item* a, list_item* b, run_context* ctx)
{
    if (ctx == nullptr) {
        rebuild_low_byte(a);
        rebuild_low_byte(b);
    }
    return static_cast<int32_t>(a->idx) - static_cast<int32_t>(b->idx);
}

list_node* briv_list_init(uint32_t size, uint8_t* region, int16_t seed)
{
    if (size < LIST_MIN_REGION) {
        return nullptr;
    }
    const uint32_t count = size / LIST_ELEMENT_BYTES - 2;
    uint8_t* node_free = region;
    uint8_t* const node_end = region + count * LIST_NODE_SLOT;
    uint8_t* item_free = node_end;
    uint8_t* const item_end = item_free + count * LIST_ITEM_SLOT;
    const uint32_t useed = static_cast<uint16_t>(seed);

    // The head takes the first slot of each area without the fullness test.
    list_node* head = new (node_free) list_node{nullptr, nullptr};
    node_free += LIST_NODE_SLOT;
    head->item = new (item_free) list_item{static_cast<int16_t>(0x8080), 0};
    item_free += LIST_ITEM_SLOT;

    list_item info{static_cast<int16_t>(0xffff), 0x7fff};
    briv_list_insert_new(head, &info, &node_free, &item_free, node_end, item_end);

    // All count attempts are made; the last three are refused by the bound.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t operand = (useed ^ i) & 0xfu;
        const uint32_t low = (operand << 3) | (i & 7u);
        info.data = static_cast<int16_t>((low << 8) | low);
        info.idx = 0x7fff;
        briv_list_insert_new(head, &info, &node_free, &item_free, node_end, item_end);
    }

    // Every node but the head and the tail gets its index: consecutive ones
    // first, then pseudo-random ones below the tail's 32767.
    uint32_t c = 1;
    for (list_node* node = head->next; node != nullptr && node->next != nullptr; node = node->next) {
        uint32_t idx;
        if (c < count / 5) {
            idx = c & 0xffffu;
        } else {
            idx = ((((c + 1) & 7u) << 8) | ((c ^ useed) & 0xffffu)) & 0x3fffu;
        }
        node->item->idx = static_cast<int16_t>(idx);
        ++c;
    }

    return briv_list_mergesort(head, cmp_idx, nullptr);
}

// The value of an item: cached, or made by its type's workload (type 0 state,
// type 1 matrix) or by the data word itself (types 2-7). The full 16-bit result
// goes into the running checksum; the first nonzero workload results of a batch
// are recorded for validation.
int16_t calc_func(int16_t* data, run_context* ctx)
{
    const uint16_t d = static_cast<uint16_t>(*data);
    if ((d & 0x80u) != 0) {
        return static_cast<int16_t>(d & 0x7fu);
    }
    const uint16_t type = d & 7u;
    const uint16_t operand = (d >> 3) & 0xfu;
    const int16_t param = static_cast<int16_t>(operand * 17u);
    const uint16_t crc = ctx->crc;
    uint16_t r;
    switch (type) {
    case 0: {
        const int16_t step = param > 0x21 ? param : static_cast<int16_t>(0x22);
        r = briv_bench_state(ctx->size, ctx->blocks[3], ctx->seed1, ctx->seed2, step, crc);
        if (ctx->crcstate == 0) {
            ctx->crcstate = r;
        }
        break;
    }
    case 1:
        r = briv_bench_matrix(&ctx->matrix, param, crc);
        if (ctx->crcmatrix == 0) {
            ctx->crcmatrix = r;
        }
        break;
    default:
        r = d;
        break;
    }
    ctx->crc = crcu16(r, ctx->crc);
    *data = static_cast<int16_t>((d & 0xff00u) | 0x80u | (r & 0x7fu));
    return static_cast<int16_t>(r & 0x7fu);
}

int32_t cmp_complex(list_item* a, list_item* b, run_context* ctx)
{
    const int16_t val1 = calc_func(&a->data, ctx);
    const int16_t val2 = calc_func(&b->data, ctx);
    return static_cast<int32_t>(val1) - static_cast<int32_t>(val2);
}

static uint16_t data_bit(const list_item* item, unsigned bit)
{
    return static_cast<uint16_t>((static_cast<uint16_t>(item->data) >> bit) & 1u);
}

// One pass of the list workload: searches with reversals and moves, the value
// sort on passes with a positive start index, remove and restore with checksum
// folds, and the closing index sort.
uint16_t briv_bench_list(run_context* ctx, int16_t start_idx)
{
    uint16_t retval = 0;
    uint16_t found = 0;
    uint16_t missed = 0;
    list_node* list = ctx->list_root;
    list_item info{0, start_idx};

    for (int16_t i = 0; i < ctx->seed3; ++i) {
        info.data = static_cast<int16_t>(i & 0xff);
        list_node* this_find = briv_list_find(list, &info);
        list = briv_list_reverse(list);
        if (this_find == nullptr) {
            ++missed;
            retval = static_cast<uint16_t>(retval + data_bit(list->next->item, 8));
        } else {
            ++found;
            if (data_bit(this_find->item, 0) != 0) {
                retval = static_cast<uint16_t>(retval + data_bit(this_find->item, 9));
            }
            if (this_find->next != nullptr) {
                list_node* finder = this_find->next;
                this_find->next = finder->next;
                finder->next = list->next;
                list->next = finder;
            }
        }
        if (info.idx >= 0) {
            info.idx = static_cast<int16_t>(static_cast<uint16_t>(info.idx) + 1u);
        }
    }
    retval = static_cast<uint16_t>(retval + found * 4u - missed);

    if (start_idx > 0) {
        list = briv_list_mergesort(list, cmp_complex, ctx);
    }
    list_node* removed = briv_list_remove(list->next);
    list_node* finder = briv_list_find(list, &info);
    if (finder == nullptr) {
        finder = list->next;
    }
    while (finder != nullptr) {
        retval = crc16(list->item->data, retval);
        finder = finder->next;
    }
    briv_list_undo_remove(removed, list->next);

    list = briv_list_mergesort(list, cmp_idx, nullptr);
    for (finder = list->next; finder != nullptr; finder = finder->next) {
        retval = crc16(list->item->data, retval);
    }
    return retval;
}

}  // namespace briv
