"""What a patch must hold to turn older trees into the new one."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Sequence

from .common import ReleaseError, ancestors, byte_order, is_machine_state, is_updater, warn
from .names import windows_key
from .tree import DIR, FILE, Record, TreeEntry


@dataclass(frozen=True)
class Plan:
    """The files to ship, the folder entries to ship (empty folders, and
    folders whose spelling changed only in letter case, which the updater
    renames) and the delete list, which the updater removes first."""
    files: tuple[str, ...]
    folders: tuple[str, ...]
    delete: tuple[str, ...]
    renamed: tuple[str, ...] = ()
    # The new tree's NoltUpdater.exe (its spelling there) when some older tree
    # has another one: staged for the launcher to put in place (STAGED_UPDATER).
    updater: str | None = None

    @property
    def empty(self) -> bool:
        return not (self.files or self.folders or self.delete or self.updater)


def _last(rel: str) -> str:
    return rel.rsplit("/", 1)[-1]


def plan(olds: Sequence[Record], new: Record, quiet: bool = False) -> Plan:
    """What turns each of the older trees `olds` into `new`.

    A path is deleted when some older tree has it and the new tree holds no
    path of the same kind that Windows takes for the same one (a spelling
    changed only in letter case is a rename, not a deletion); a folder goes
    as one entry. Whatever the new tree holds at or under a deleted path is
    shipped, since the removal takes it from the players who had it already.
    A file is shipped when some older tree lacks it, holds other bytes, or
    spells its name otherwise."""
    new_by_key = {windows_key(p): p for p in new}
    old_by_key = [{windows_key(p): p for p in byte_order(old)} for old in olds]

    def counterpart(n: int, p: str) -> str | None:
        """The path of older tree n that Windows takes for the new tree's p."""
        return old_by_key[n].get(windows_key(p))

    def kept(p: str, e: TreeEntry) -> bool:
        q = new_by_key.get(windows_key(p))
        return q is not None and new[q].kind == e.kind

    gone = {p for old in olds for p, e in old.items() if not kept(p, e)}

    # Folders that hold something the updater must keep: NoltUpdater.exe or a
    # player record, in any of the trees.
    held: set[str] = set()
    for tree in list(olds) + [new]:
        for p in tree:
            if is_updater(p) or is_machine_state(p):
                held.update(ancestors(p))
    children: dict[str, set[str]] = {}
    for old in olds:
        for p in old:
            if "/" in p:
                children.setdefault(p.rsplit("/", 1)[0], set()).add(p)

    def kinds(p: str) -> set[str]:
        return {old[p].kind for old in olds if p in old}

    def entries_for(p: str) -> list[str]:
        if DIR not in kinds(p):
            return [] if is_updater(p) or is_machine_state(p) else [p]
        if not (is_machine_state(p) or p in held):
            return [p]
        # The folder cannot go as a whole; what it holds goes item by item.
        q = new_by_key.get(windows_key(p))
        if FILE in kinds(p) or (q is not None and new[q].kind == FILE):
            raise ReleaseError("%s changes between file and folder but holds NoltUpdater.exe or a player "
                               "record, which the updater keeps: it cannot be made the same for every player" % p)
        out: list[str] = []
        for c in byte_order(children.get(p, ())):
            if c in gone:
                out += entries_for(c)
        return out

    delete: list[str] = []
    for p in byte_order(gone):
        if not any(a in gone for a in ancestors(p)):
            delete += entries_for(p)
    deleted = {windows_key(p) for p in delete}

    def under_delete(p: str) -> bool:
        return windows_key(p) in deleted or any(windows_key(a) in deleted for a in ancestors(p))

    parents: set[str] = set()
    for p in new:
        parents.update(ancestors(p))
    files: list[str] = []
    folders: list[str] = []
    renamed: list[str] = []
    staged: str | None = None
    for p in byte_order(new):
        if is_machine_state(p):
            continue
        e = new[p]
        olds_at = [counterpart(n, p) for n in range(len(olds))]
        if e.kind == DIR:
            respelled = any(q is not None and olds[n][q].kind == DIR and _last(q) != _last(p)
                            for n, q in enumerate(olds_at))
            missing = any(q is None or olds[n][q].kind != DIR for n, q in enumerate(olds_at))
            if respelled:
                renamed.append(p)
            # A folder comes with its files; only an empty or a respelled one needs an entry.
            if respelled or (p not in parents and (under_delete(p) or missing)):
                folders.append(p)
            continue
        changed = any(q is None or olds[n][q].kind != FILE or olds[n][q].sha256 != e.sha256 or _last(q) != _last(p)
                      for n, q in enumerate(olds_at))
        if not (changed or under_delete(p)):
            continue
        if is_updater(p):
            if "/" not in p and changed:
                staged = p  # the launcher's to install: shipped under another name
            elif changed and not quiet:
                warn("%s differs from the installed one and is left out of the patch: every updater skips "
                     "a file of that name, and only the one beside NoltCS.exe is ever replaced" % p)
            continue
        files.append(p)
    if not quiet:
        warned: set[str] = set()
        for old in olds:
            for p, e in sorted(old.items()):
                if e.kind == FILE and is_updater(p) and not kept(p, e) and p not in warned:
                    warned.add(p)
                    warn("%s is gone from the new tree but stays installed: the updater never deletes itself" % p)
    return Plan(tuple(files), tuple(folders), tuple(delete), tuple(renamed), staged)
