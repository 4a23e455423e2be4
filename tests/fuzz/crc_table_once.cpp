// Linked into the fuzz targets that run the worker, with --wrap on BuildCrcTable.
//
// The worker builds the CRC-32 tables (seventeen of them, each loop traced for comparisons under the
// fuzzer's instrumentation) at the start of every run, which the stub does once per process. The tables
// depend on nothing but the polynomial, so here they are built at the first run only; after that the
// worker finds the same values already in place. This was about 8 % of the archive target's time.
extern "C" void __real__Z13BuildCrcTablev(void);

extern "C" void __wrap__Z13BuildCrcTablev(void) {
  static bool built = false;
  if (built)
    return;
  __real__Z13BuildCrcTablev();
  built = true;
}
