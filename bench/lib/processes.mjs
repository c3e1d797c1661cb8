// The processes of this machine as /proc shows them: id, parent, resident
// memory (KiB) and executable path.
import { readFileSync, readdirSync } from 'node:fs';

export function processes() {
  const list = [];
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      const rss = Number((status.match(/VmRSS:\s+(\d+)/) || [0, 0])[1]);
      const exe = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0];
      list.push({ pid: Number(pid), ppid, rss, exe });
    } catch { /* the process ended meanwhile */ }
  }
  return list;
}
