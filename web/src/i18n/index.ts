export * from './languages';
export * from './fillText';
export * from './format';
export * from './errorMessage';
export * from './choice';
export * from './context';
export type { Texts } from './texts';
