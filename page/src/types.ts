// Answers of the shell's commands, as the page reads them.

export interface SettingsView {
  modsDir: string | null;
  zomboidDir: string | null;
  resolvedModsDir: string | null;
  resolvedZomboidDir: string | null;
  port: number | null;
}

export interface ModStatus {
  installed: string | null;
  available: string | null;
  notes?: string;
  update_available: boolean;
  mods_dir?: string | null;
  error: string | null;
}
