/* Preloaded into tabulor-merge by merge_cli_test: from the N-th thread start of the
   process on (TABULOR_FAIL_THREAD_STARTS_FROM=N), pthread_create fails with EAGAIN, as it
   does when the system has no room for another thread. Without the variable it changes
   nothing. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

typedef int (*create_fn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static atomic_long starts;

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  const char* from = getenv("TABULOR_FAIL_THREAD_STARTS_FROM");
  if (from != NULL && atomic_fetch_add(&starts, 1) + 1 >= atol(from)) return EAGAIN;
  void* next = dlsym(RTLD_NEXT, "pthread_create");
  create_fn create;
  memcpy(&create, &next, sizeof create);
  return create(thread, attr, start, arg);
}
