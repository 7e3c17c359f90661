/*
 * Points standard output at /dev/null for the life of the object, so the
 * plug-in's console progress lines cost what they cost in a host whose
 * output goes to a file, without drowning the benchmark's report.
 */
#ifndef RP_BENCH_STDOUTSILENCER_H
#define RP_BENCH_STDOUTSILENCER_H

class StdoutSilencer {
 public:
  StdoutSilencer();
  StdoutSilencer(const StdoutSilencer&) = delete;
  StdoutSilencer& operator=(const StdoutSilencer&) = delete;
  ~StdoutSilencer();

 private:
  int m_saved;
};

#endif  // RP_BENCH_STDOUTSILENCER_H
