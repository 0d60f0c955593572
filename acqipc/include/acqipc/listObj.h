/* listObj: a singly linked list of word-sized items (numbers or pointers).
 * A list is the address of its first node; the empty list is null. The
 * caller owns the nodes and releases them with destroyList (or deleteItem);
 * the release function, when given, receives each item as it goes. */
#ifndef ACQIPC_LISTOBJ_H
#define ACQIPC_LISTOBJ_H

#include <acqipc/acqipcApi.h>

ACQIPC_BEGIN_DECLS

typedef struct acqipc_list_node *LIST_ID;

/* Appends item; returns the list (the new node when list was null), or null
 * with errno ENOMEM after a message on standard error. */
ACQIPC_API LIST_ID appendItem(LIST_ID list, long item);
/* The item at position pos (0 = head), or 0 with errno set: EFAULT for a
 * null list, EINVAL for pos < 0, ENOENT past the end; errno 0 on success. */
ACQIPC_API long getItem(LIST_ID list, int pos);
/* The position of the first item for which cmp(item, key) is 0, or -1. */
ACQIPC_API int searchItem(LIST_ID list, long key, int (*cmp)(long item, long key));
/* Unlinks and frees the first item for which cmp(item, key) is 0, passing
 * it to rel when given; returns the (possibly new) head. Null with errno
 * EFAULT for a null list, EINVAL for a null cmp. */
ACQIPC_API LIST_ID deleteItem(LIST_ID list, long key, int (*cmp)(long item, long key),
                              void (*rel)(long item));
/* Frees every node, passing each item to rel when given. Returns 0. */
ACQIPC_API int destroyList(LIST_ID list, void (*rel)(long item));

ACQIPC_END_DECLS

#endif
