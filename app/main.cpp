#include "app/Lauf.h"
#include "console/KvKonsole.h"

int main() {
  InitKonsole();
  return Hauptprogramm();
}
