/*
 * Event Ids that no restart gives twice: ids are handed out from a block
 * whose end is kept in the state folder before the first id of it goes
 * out, so a run that ends at any point (killed included) leaves the next
 * run starting above every id it gave. One write per block, not per Event.
 *
 *   KeptEventIds ids(folder + "/event-ids");
 *   if (!ids.load(error)) ...  // the file is there but not ours or not a number
 *   long long id = ids.next();
 */
#ifndef RP_HOST_STATE_EVENTIDS_H
#define RP_HOST_STATE_EVENTIDS_H

#include <mutex>
#include <string>

class KeptEventIds {
 public:
  // `path`: the file in the state folder; empty keeps nothing (ids from 1).
  explicit KeptEventIds(std::string path, long long block = 1000);

  // Reads the end of the last run's block; a missing file is a first run.
  bool load(std::string& error);

  // The next id, above every id given before. When the end of the block
  // cannot be kept, ids go on in memory (the reason goes to stderr once).
  long long next();

 private:
  bool keep(long long end, std::string& error);

  const std::string m_path;
  const long long m_block;
  std::mutex m_mutex;
  long long m_last = 0;      // the last id given
  long long m_reserved = 0;  // ids up to this one may be given without a write
  bool m_warned = false;
};

#endif  // RP_HOST_STATE_EVENTIDS_H
