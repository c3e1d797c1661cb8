// Typed wrappers over the skill-pack commands: the only place that names them.
import { invoke } from '../../lib/bridge.js';

/** @returns {Promise<string[]>} ids of the installed packs */
export const getInstalledSkillIds = () => invoke('get_installed_skill_ids');

/** Installs one registry pack; its keyword list travels as compact JSON text. */
export const installSkillPack = (pack) => invoke('install_skill_pack', {
  id: pack.id,
  name: pack.name,
  version: pack.version,
  skillType: pack.type,
  keywords: JSON.stringify(pack.keywords),
  systemPrompt: pack.systemPrompt,
  rules: pack.rules,
  description: pack.description,
  downloadUrl: pack.downloadUrl ? pack.downloadUrl : null,
});

export const uninstallSkillPack = (id) => invoke('uninstall_skill_pack', { id });
