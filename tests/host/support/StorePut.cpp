// Writes one text value into the stand-in store named by TOV_STORE, so a
// test can leave a value there that rp-host itself would never write.
//   rp_host_store_put KEY VALUE

#include <cstdio>

#include "platform/tov/tov.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: rp_host_store_put KEY VALUE\n");
    return 2;
  }
  if (tov_config_set_str(argv[1], argv[2], true) == 0) {
    std::fprintf(stderr, "rp_host_store_put: the store refused %s\n", argv[1]);
    return 1;
  }
  return 0;
}
