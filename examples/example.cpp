// Example client of the MelcaroZt48 driver.
#include <cstdio>

#include "mezt48/platform/oleauto.h"

int main() {
  char text[39];
  mezt48::GuidToString(IID_IErrorInfo, text);
  std::printf("MelcaroZt48 driver example: the platform layer is in place (IErrorInfo %s).\n", text);
  return 0;
}
