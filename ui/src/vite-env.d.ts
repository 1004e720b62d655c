/// <reference types="vite/client" />

declare const __CORVANEL_VERSION__: string;
