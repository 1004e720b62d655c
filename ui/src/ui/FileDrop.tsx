// Taking files from the user: a region that files can be dropped on, and a button that opens the file chooser.
import { useEffect, useRef, useState, type DragEvent, type ReactNode } from 'react';

const carriesFiles = (e: DragEvent) => e.dataTransfer.types.includes('Files');

export interface FileDrop {
  /** A file is being dragged over the region. */
  over: boolean;
  /** To spread on the region's element. */
  handlers: {
    onDragEnter: (e: DragEvent) => void;
    onDragOver: (e: DragEvent) => void;
    onDragLeave: (e: DragEvent) => void;
    onDrop: (e: DragEvent) => void;
  };
}

/** Drop handling for one region; `onFiles` receives what was dropped (never an empty list). */
export function useFileDrop(onFiles: (files: File[]) => void): FileDrop {
  const [over, setOver] = useState(false);

  // A file dropped beside the region must not make the window leave corvanel to show it.
  useEffect(() => {
    const keep = (e: globalThis.DragEvent) => {
      if (e.dataTransfer?.types.includes('Files')) e.preventDefault();
    };
    window.addEventListener('dragover', keep);
    window.addEventListener('drop', keep);
    return () => {
      window.removeEventListener('dragover', keep);
      window.removeEventListener('drop', keep);
    };
  }, []);

  return {
    over,
    handlers: {
      onDragEnter: (e) => {
        if (carriesFiles(e)) setOver(true);
      },
      onDragOver: (e) => {
        if (!carriesFiles(e)) return;
        e.preventDefault();
        e.dataTransfer.dropEffect = 'copy';
      },
      onDragLeave: (e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setOver(false);
      },
      onDrop: (e) => {
        if (!carriesFiles(e)) return;
        e.preventDefault();
        setOver(false);
        const files = [...e.dataTransfer.files];
        if (files.length > 0) onFiles(files);
      },
    },
  };
}

interface PickProps {
  accept: string;
  /** Accessible name of the hidden file input. */
  inputLabel: string;
  onFile: (f: File) => void;
  disabled?: boolean;
  className: string;
  title?: string;
  /** Runs before the chooser opens; it opens when `open` is called (e.g. after unsaved work is settled). */
  beforeOpen?: (open: () => void) => void;
  children: ReactNode;
}

/** A button that opens the file chooser, through a hidden file input. */
export function FilePickButton({ accept, inputLabel, onFile, disabled, className, title, beforeOpen, children }: PickProps) {
  const input = useRef<HTMLInputElement>(null);
  const open = () => input.current?.click();
  return (
    <>
      <input
        ref={input}
        type="file"
        accept={accept}
        hidden
        aria-label={inputLabel}
        onChange={(e) => {
          const file = e.target.files?.[0];
          // Emptied so that choosing the same file again is seen.
          e.target.value = '';
          if (file) onFile(file);
        }}
      />
      <button type="button" className={className} onClick={() => (beforeOpen ? beforeOpen(open) : open())} disabled={disabled} aria-busy={disabled} title={title}>
        {children}
      </button>
    </>
  );
}
