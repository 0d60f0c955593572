// listObj: singly linked list of word-sized items.
#include <acqipc/listObj.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

// A list is a pointer to its first node, and a null pointer is an empty list. Each node holds one
// long.
struct acqipc_list_node {
  long item;
  acqipc_list_node *next;
};

extern "C" {

// The new node is linked at the tail after a full walk. When list is null, the node becomes the
// head that is returned. On allocation failure the result is null with errno ENOMEM, and the
// existing list is left as it was.
LIST_ID appendItem(LIST_ID list, long item) {
  auto *node = static_cast<acqipc_list_node *>(malloc(sizeof(acqipc_list_node)));
  if (node == nullptr) {
    fprintf(stderr, list == nullptr ? "out of memory starting a new list\n"
                                    : "out of memory adding a new item\n");
    errno = ENOMEM;
    return nullptr;
  }
  node->item = item;
  node->next = nullptr;
  if (list == nullptr) return node;
  acqipc_list_node *last = list;
  while (last->next != nullptr) last = last->next;
  last->next = node;
  return list;
}

long getItem(LIST_ID list, int pos) {
  // errno is cleared so that a caller can tell a stored item of 0 from a failure.
  errno = 0;
  if (list == nullptr) {
    errno = EFAULT;
    return 0;
  }
  if (pos < 0) {
    errno = EINVAL;
    return 0;
  }
  acqipc_list_node *node = list;
  // pos 0 is the head; a pos past the last node gives 0 with errno ENOENT.
  for (int i = 0; i < pos; i++) {
    node = node->next;
    if (node == nullptr) {
      errno = ENOENT;
      return 0;
    }
  }
  return node->item;
}

int searchItem(LIST_ID list, long key, int (*cmp)(long item, long key)) {
  if (cmp == nullptr) return -1;
  int pos = 0;
  for (acqipc_list_node *node = list; node != nullptr; node = node->next, pos++)
    if (cmp(node->item, key) == 0) return pos;
  return -1;
}

LIST_ID deleteItem(LIST_ID list, long key, int (*cmp)(long item, long key), void (*rel)(long item)) {
  errno = 0;
  if (list == nullptr) {
    errno = EFAULT;
    return nullptr;
  }
  if (cmp == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  // link points at the pointer that refers to the current node, so removing the head updates list,
  // and the new head is returned. At most the first match is removed.
  acqipc_list_node **link = &list;
  for (acqipc_list_node *node = list; node != nullptr; link = &node->next, node = node->next) {
    if (cmp(node->item, key) == 0) {
      if (rel != nullptr) rel(node->item);
      *link = node->next;
      free(node);
      break;
    }
  }
  return list;
}

int destroyList(LIST_ID list, void (*rel)(long item)) {
  while (list != nullptr) {
    acqipc_list_node *next = list->next;
    if (rel != nullptr) rel(list->item);
    free(list);
    list = next;
  }
  return 0;
}

}  // extern "C"
