// The writer's output side: entries go into the archive in the order they were added, each as its local
// header, its blocks as they complete and its data descriptor once it is read whole; an entry whose source
// failed is left out. It works on a thread of its own, or a step at a time on the caller's.
#pragma once

#include <functional>
#include <mutex>

#include "backup/zip_deflate_jobs.h"
#include "backup/zip_entry_records.h"
#include "backup/zip_output.h"

namespace ferrywise::backup::zip {

class OrderedWriter {
 public:
  OrderedWriter(JobQueue& queue, ArchiveOutput& output, std::function<void(const WrittenEntry&)> written)
      : queue_(queue), output_(output), written_(std::move(written)) {}

  // The writer thread: writes until the queue stops, or is stopping and empty.
  void run();
  // Whether the head entry has something to write; with the lock held.
  bool headReady() const;
  // Writes what the head entry has ready: its local header when it begins, its blocks in order, its end
  // once read whole. Called with the head ready and the lock held; returns with it held.
  void step(std::unique_lock<std::mutex>& lock);
  // The central directory and the end records; once nothing else writes.
  void writeDirectory();

 private:
  void retire(std::unique_lock<std::mutex>& lock);
  void beginEntry(Job& job);
  void writeBlock(Job& job, Block& block);
  void endEntry(Job& job);

  JobQueue& queue_;
  ArchiveOutput& output_;
  const std::function<void(const WrittenEntry&)> written_;
  EntryRecords records_;
  WrittenEntry current_;  // the entry being written, as the writer's thread sees it
  // Under the queue's lock.
  bool entryStarted_ = false;  // the head entry's local header is out (or it is being dropped)
  bool dropping_ = false;      // the head entry is left out
};

}  // namespace ferrywise::backup::zip
