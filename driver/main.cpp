#include <cstdio>

int main() {
  std::printf("EKV 2.41a\n");
  return 0;
}
