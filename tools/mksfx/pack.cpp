// The payload archive written by the builder: a local header and the data of every entry in the order of
// the walk, then the central directory and the end record, with no data descriptors and no Zip64 records.
// Files are deflated by worker threads, one file each, while this thread writes the finished entries in
// order; what each entry becomes depends only on its own bytes, so the output never depends on the number
// of threads. The workers run ahead of the writer by a bounded amount of memory.
#include "pack.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace mksfx {

namespace {

enum : uint32_t {
  LOCAL_HEADER_SIZE = 30,
  CENTRAL_HEADER_SIZE = 46,
  END_RECORD_SIZE = 22,
  AES_EXTRA_SIZE = 11,
  METHOD_STORED = 0,
  METHOD_DEFLATED = 8,
  METHOD_AES = 99,
  FLAG_ENCRYPTED = 0x0001,
  FLAG_UTF8 = 0x0800,
  // Made by: version 6.3 of the ZIP format on a Unix-like host, as zip writes it: the low byte of the
  // external attributes holds Windows' attributes (all the stub reads), the high half a Unix mode made from
  // them, so that unzip on such a system takes the names as UTF-8 and gives sensible permissions.
  VERSION_MADE_BY = (3 << 8) | 63,
  ATTRIBUTE_FOLDER = 0x10,
  ATTRIBUTE_ARCHIVE = 0x20,
};

// The workers may run ahead of the writer by this many bytes of input (one larger file always may).
const uint64_t AHEAD_BYTES = sizeof(void *) == 8 ? 512ull << 20 : 96ull << 20;

void Put16(Bytes &b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// ---- times ----

// SOURCE_DATE_EPOCH (the reproducible-builds convention): when set, no time is later than it and times
// are converted in UTC, so that the same tree gives the same bytes in every time zone.
struct TimePolicy {
  bool clamp = false;
  int64_t epoch = 0;
};

TimePolicy ReadTimePolicy() {
  TimePolicy p;
  const char *text = std::getenv("SOURCE_DATE_EPOCH");
  if (text == nullptr || *text == 0)
    return p;
  char *end = nullptr;
  errno = 0;
  long long value = std::strtoll(text, &end, 10);
  if (*end != 0 || errno != 0 || value < 0)
    Fail(std::string("SOURCE_DATE_EPOCH is not a number of seconds since 1970: \"") + text + "\"");
  p.clamp = true;
  p.epoch = value;
  return p;
}

bool BrokenDown(int64_t seconds, bool utc, std::tm &out) {
#ifdef _WIN32
  __time64_t t = seconds;
  return (utc ? _gmtime64_s(&out, &t) : _localtime64_s(&out, &t)) == 0;
#else
  time_t t = static_cast<time_t>(seconds);
  return (utc ? gmtime_r(&t, &out) : localtime_r(&t, &out)) != nullptr;
#endif
}

// DOS date and time (two-second steps, 1980 to 2107) as zip writes them: in local time, an odd second
// rounded up; under SOURCE_DATE_EPOCH never past it, in UTC.
void DosDateTime(int64_t seconds, const TimePolicy &policy, uint16_t &date, uint16_t &time) {
  if (policy.clamp && seconds > policy.epoch)
    seconds = policy.epoch;
  if (seconds & 1)
    seconds += (policy.clamp && seconds + 1 > policy.epoch) ? -1 : 1;
  std::tm tm{};
  if (!BrokenDown(seconds, policy.clamp, tm) || tm.tm_year < 80) {
    date = (0 << 9) | (1 << 5) | 1; // 1980-01-01 00:00:00
    time = 0;
    return;
  }
  if (tm.tm_year > 207) {
    date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// ---- progress ----

bool StderrIsTerminal() {
#ifdef _WIN32
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
#else
  return isatty(2) != 0;
#endif
}

std::string Megabytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
  return text;
}

// One status line on stderr, rewritten in place, once the build has taken longer than a moment.
struct Progress {
  using Clock = std::chrono::steady_clock;
  bool enabled;
  size_t files = 0;
  uint64_t bytes = 0;
  Clock::time_point start = Clock::now(), shown{};
  bool visible = false;

  Progress(bool quiet, size_t fileCount, uint64_t byteCount)
      : enabled(!quiet && StderrIsTerminal()), files(fileCount), bytes(byteCount) {}

  void Update(size_t doneFiles, uint64_t doneBytes) {
    if (!enabled)
      return;
    Clock::time_point now = Clock::now();
    double elapsed = std::chrono::duration<double>(now - start).count();
    if (elapsed < 1.0 || (visible && now - shown < std::chrono::milliseconds(200)))
      return;
    shown = now;
    double rate = static_cast<double>(doneBytes) / elapsed;
    std::string left = "?";
    if (rate > 0) {
      long seconds = static_cast<long>(static_cast<double>(bytes - doneBytes) / rate + 0.5);
      char text[32];
      std::snprintf(text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
      left = text;
    }
    std::string line = "mksfx: " + std::to_string(doneFiles) + "/" + std::to_string(files) + " files, " +
                       Megabytes(doneBytes) + "/" + Megabytes(bytes) + " MB, " +
                       Megabytes(static_cast<uint64_t>(rate)) + " MB/s, " + left + " left";
    std::fprintf(stderr, "\r%-78s", line.c_str());
    std::fflush(stderr);
    visible = true;
  }

  ~Progress() {
    if (visible) {
      std::fprintf(stderr, "\r%78s\r", "");
      std::fflush(stderr);
    }
  }
};

// ---- the workers ----

struct Slot {
  bool done = false;
  bool deflated = false;
  Bytes data; // deflated, and encrypted with its salt, verifier and code in front and behind
  uint32_t crc = 0;
  std::string error;
};

class Workers {
public:
  Workers(const std::vector<SourceEntry> &entries, const std::vector<size_t> &jobs,
          const PackOptions &options, const std::string &password)
      : entries_(entries), jobs_(jobs), level_(options.level), password_(password), slots_(jobs.size()) {
    unsigned count = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    count = static_cast<unsigned>(std::min<size_t>(count, jobs.size()));
    for (unsigned i = 0; i < count; ++i)
      threads_.emplace_back([this] { Run(); });
  }

  ~Workers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread &t : threads_)
      t.join();
  }

  // Waits for job `index` and hands over its result; `waiting` runs now and then while it waits.
  Slot Take(size_t index, const std::function<void()> &waiting) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!changed_.wait_for(lock, std::chrono::milliseconds(250), [&] { return slots_[index].done; })) {
      lock.unlock();
      waiting();
      lock.lock();
    }
    Slot slot = std::move(slots_[index]);
    slots_[index] = Slot();
    ahead_ -= entries_[jobs_[index]].size;
    changed_.notify_all();
    if (!slot.error.empty())
      Fail(slot.error);
    return slot;
  }

private:
  void Run() {
    Compressor *compressor = nullptr;
    try {
      compressor = NewCompressor(level_);
    } catch (const Failure &f) {
      std::lock_guard<std::mutex> lock(mutex_);
      setupError_ = f.message;
    }
    for (;;) {
      size_t index;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // Jobs are taken in order; one runs ahead only while the memory bound allows, and the writer's
        // next job, taken first, always may.
        changed_.wait(lock, [&] {
          return stop_ || next_ >= jobs_.size() || ahead_ == 0 ||
                 ahead_ + entries_[jobs_[next_]].size <= AHEAD_BYTES;
        });
        if (stop_ || next_ >= jobs_.size())
          break;
        index = next_++;
        ahead_ += entries_[jobs_[index]].size;
      }
      Slot slot;
      if (compressor == nullptr)
        slot.error = setupError_;
      else
        Work(compressor, entries_[jobs_[index]], slot);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slot.done = true;
        slots_[index] = std::move(slot);
      }
      changed_.notify_all();
    }
    if (compressor != nullptr)
      FreeCompressor(compressor);
  }

  void Work(Compressor *compressor, const SourceEntry &e, Slot &slot) {
    try {
      Bytes deflated;
      slot.deflated = DeflateFile(compressor, e.path, e.size, deflated, slot.crc);
      if (!slot.deflated)
        return;
      if (password_.empty()) {
        slot.data = std::move(deflated);
        return;
      }
      slot.data.resize(deflated.size() + AES_OVERHEAD);
      AesWriter *aes = NewAesWriter(password_, slot.data.data());
      std::memcpy(slot.data.data() + 18, deflated.data(), deflated.size());
      AesEncrypt(aes, slot.data.data() + 18, deflated.size());
      AesFinish(aes, slot.data.data() + 18 + deflated.size());
      FreeAesWriter(aes);
    } catch (const Failure &f) {
      slot.error = f.message;
    } catch (const std::exception &x) {
      slot.error = Display(e.path) + ": " + x.what();
    }
  }

  const std::vector<SourceEntry> &entries_;
  const std::vector<size_t> &jobs_;
  int level_;
  const std::string &password_;
  std::vector<Slot> slots_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_ = 0;
  uint64_t ahead_ = 0;
  bool stop_ = false;
  std::string setupError_;
};

// ---- records ----

struct Record {
  std::string name;
  uint16_t versionNeeded = 10, flags = 0, method = METHOD_STORED, time = 0, date = 0;
  uint32_t crc = 0, packed = 0, size = 0;
  uint32_t attributes = 0;
  uint16_t aesMethod = 0; // the real method of an AES entry
  uint64_t offset = 0;    // of the local header, from the start of the file
};

Bytes Extra(const Record &r) {
  Bytes extra;
  if (r.method == METHOD_AES) {
    // WinZip's AES field: vendor version 2 (AE-2: no CRC-32), vendor "AE", strength 3 (256 bits).
    Put16(extra, 0x9901);
    Put16(extra, 7);
    Put16(extra, 2);
    extra.push_back('A');
    extra.push_back('E');
    extra.push_back(3);
    Put16(extra, r.aesMethod);
  }
  return extra;
}

// The fields local and central headers share, from the version needed to the extra block's length.
void PutSharedFields(Bytes &h, const Record &r, size_t extraLength) {
  Put16(h, r.versionNeeded);
  Put16(h, r.flags);
  Put16(h, r.method);
  Put16(h, r.time);
  Put16(h, r.date);
  Put32(h, r.crc);
  Put32(h, r.packed);
  Put32(h, r.size);
  Put16(h, static_cast<uint32_t>(r.name.size()));
  Put16(h, static_cast<uint32_t>(extraLength));
}

Bytes LocalHeader(const Record &r) {
  Bytes h = {0x50, 0x4B, 0x03, 0x04};
  Bytes extra = Extra(r);
  PutSharedFields(h, r, extra.size());
  h.insert(h.end(), r.name.begin(), r.name.end());
  h.insert(h.end(), extra.begin(), extra.end());
  return h;
}

void AppendCentralHeader(Bytes &central, const Record &r) {
  Bytes extra = Extra(r);
  central.insert(central.end(), {0x50, 0x4B, 0x01, 0x02});
  Put16(central, VERSION_MADE_BY);
  PutSharedFields(central, r, extra.size());
  Put16(central, 0); // comment
  Put16(central, 0); // disk
  Put16(central, 0); // internal attributes
  Put32(central, r.attributes);
  Put32(central, static_cast<uint32_t>(r.offset));
  central.insert(central.end(), r.name.begin(), r.name.end());
  central.insert(central.end(), extra.begin(), extra.end());
}

bool IsAscii(const std::string &s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

[[noreturn]] void TooLarge(uint64_t size) {
  Fail("the self-extracting file would pass 4 GiB - 1 bytes (" + std::to_string(size) +
       " bytes and more); Windows does not start an executable that large. Pack fewer files, or a higher "
       "--level");
}

// Copies a file into the output as it is (or encrypted), and returns its CRC-32.
uint32_t CopyFile(OutputFile &out, const SourceEntry &e, AesWriter *aes,
                  const std::function<void(uint64_t)> &copied) {
  InputFile in(e.path);
  if (in.size() != e.size)
    Fail(Display(e.path) + ": changed while it was packed (" + std::to_string(e.size) + " bytes before, " +
         std::to_string(in.size()) + " now)");
  Bytes buffer(1 << 20);
  uint32_t crc = 0;
  for (uint64_t at = 0; at < e.size;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), e.size - at));
    in.ReadAt(at, buffer.data(), n);
    crc = ContentCrc32(crc, buffer.data(), n);
    if (aes != nullptr)
      AesEncrypt(aes, buffer.data(), n);
    out.Write(buffer.data(), n);
    at += n;
    copied(at);
  }
  return crc;
}

} // namespace

PackResult WritePayload(OutputFile &out, uint64_t shift, const std::vector<SourceEntry> &entries,
                        const PackOptions &options, const std::string &password) {
  const TimePolicy policy = ReadTimePolicy();
  const bool encrypt = !password.empty();
  if (encrypt)
    PrepareAes();

  // Files that are worth a try at compressing go to the workers.
  std::vector<size_t> jobs;
  std::vector<size_t> jobOf(entries.size(), SIZE_MAX);
  size_t fileCount = 0;
  uint64_t totalBytes = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].folder)
      continue;
    ++fileCount;
    totalBytes += entries[i].size;
    if (options.level > 0 && entries[i].size > 0) {
      jobOf[i] = jobs.size();
      jobs.push_back(i);
    }
  }

  Progress progress(options.quiet, fileCount, totalBytes);
  Workers workers(entries, jobs, options, password);
  Bytes central;
  size_t doneFiles = 0;
  uint64_t doneBytes = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const SourceEntry &e = entries[i];
    Record r;
    r.name = e.name;
    r.offset = out.size();
    if (!IsAscii(e.name))
      r.flags |= FLAG_UTF8;
    DosDateTime(e.modified, policy, r.date, r.time);
    if (e.folder) {
      r.attributes = (0040755u << 16) | ATTRIBUTE_FOLDER | e.attributes;
      out.Write(LocalHeader(r));
      AppendCentralHeader(central, r);
      continue;
    }
    uint32_t mode = 0100444u | (e.executable ? 0111u : 0u) | ((e.attributes & 0x01) ? 0u : 0200u);
    r.attributes = (mode << 16) | ATTRIBUTE_ARCHIVE | e.attributes;
    r.size = static_cast<uint32_t>(e.size);
    auto copied = [&](uint64_t bytes) { progress.Update(doneFiles, doneBytes + bytes); };
    Slot slot;
    if (jobOf[i] != SIZE_MAX)
      slot = workers.Take(jobOf[i], [&] { progress.Update(doneFiles, doneBytes); });
    uint16_t method = slot.deflated ? METHOD_DEFLATED : METHOD_STORED;
    r.versionNeeded = slot.deflated ? 20 : 10;
    if (slot.deflated && options.level >= 8)
      r.flags |= 0x0002; // the "maximum" compression option
    else if (slot.deflated && options.level <= 2)
      r.flags |= options.level == 1 ? 0x0006 : 0x0004;
    if (encrypt) {
      r.flags |= FLAG_ENCRYPTED;
      r.method = METHOD_AES;
      r.aesMethod = method;
      r.versionNeeded = 51;
      r.crc = 0; // AE-2: the authentication code stands in for the CRC-32
    } else {
      r.method = method;
      r.crc = slot.crc;
    }
    uint64_t packed = slot.deflated ? slot.data.size() : e.size + (encrypt ? AES_OVERHEAD : 0);
    if (r.offset + LOCAL_HEADER_SIZE + e.name.size() + packed > MAX_OUTPUT_SIZE)
      TooLarge(r.offset + LOCAL_HEADER_SIZE + e.name.size() + packed);
    r.packed = static_cast<uint32_t>(packed);
    Bytes header = LocalHeader(r);
    out.Write(header);
    if (slot.deflated) {
      out.Write(slot.data);
    } else if (encrypt) {
      uint8_t front[18], code[10];
      AesWriter *aes = NewAesWriter(password, front);
      out.Write(front, sizeof front);
      CopyFile(out, e, aes, copied);
      AesFinish(aes, code);
      FreeAesWriter(aes);
      out.Write(code, sizeof code);
    } else {
      // The CRC-32 is known once the file has been read: written into the header behind it.
      r.crc = CopyFile(out, e, nullptr, copied);
      Bytes crc;
      Put32(crc, r.crc);
      out.WriteAt(r.offset + 14, crc);
    }
    AppendCentralHeader(central, r);
    ++doneFiles;
    doneBytes += e.size;
    progress.Update(doneFiles, doneBytes);
  }

  PackResult result;
  uint64_t centralStart = out.size();
  uint64_t end = centralStart + central.size() + END_RECORD_SIZE;
  if (end > MAX_OUTPUT_SIZE)
    TooLarge(end);
  Bytes record;
  record.push_back(0x50), record.push_back(0x4B), record.push_back(0x05), record.push_back(0x06);
  Put16(record, 0);
  Put16(record, 0);
  Put16(record, static_cast<uint32_t>(entries.size()));
  Put16(record, static_cast<uint32_t>(entries.size()));
  Put32(record, static_cast<uint32_t>(central.size()));
  Put32(record, static_cast<uint32_t>(centralStart));
  Put16(record, 0);
  out.Write(central);
  out.Write(record);
  result.endRecord = centralStart + central.size() - shift;
  result.size = out.size() - shift;
  // The stub's entry scan runs on through the central directory after the last entry.
  int64_t stray = FindLocalHeaderSignature(central.data(), central.size());
  if (stray >= 0)
    Fail("the central directory holds the bytes 50 4B 03 04 by chance (in a CRC-32, size or time), which "
         "the stub would take for one more entry; touch one file (its time) and build again");
  return result;
}

} // namespace mksfx
