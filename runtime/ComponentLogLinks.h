/*
 * The parent a store client's log was hung under, kept beside the client
 * rather than in it (the client's layout is fixed by the headers other
 * components were built with). One small process-wide table, guarded by a
 * mutex: the client's destructor takes its log out of the parent's list,
 * and a parent's destructor forgets itself, so either may go first.
 * Internal to the runtime; nothing here is exported.
 */
#ifndef RP_RUNTIME_COMPONENTLOGLINKS_H
#define RP_RUNTIME_COMPONENTLOGLINKS_H

class AComponentLog;

namespace componentloglinks {

// Hangs `child` (the log of `owner`) under `parent`, first taking it out of
// the list of the parent it was hung under before, if that one still lives.
void hang(const void* owner, AComponentLog& child, AComponentLog& parent);

// `owner` goes away: its log leaves the list of the parent it was hung
// under, if that one still lives.
void release(const void* owner, AComponentLog& child);

// `parent` goes away: no owner may reach it any more.
void forgetParent(const AComponentLog* parent);

}  // namespace componentloglinks

#endif  // RP_RUNTIME_COMPONENTLOGLINKS_H
