// Typed wrappers over the chat commands and events: the only place that
// names them.
import { invoke, subscribe } from '../../lib/bridge.js';

/** The stored conversation after the reply streamed; no conversationId starts a new one. */
export const sendChatMessage = ({ message, modelId, conversationId }) => invoke('send_chat_message',
  conversationId ? { message, modelId, conversationId } : { message, modelId });

/** The 50 most recently updated conversations, newest first. */
export const getConversations = () => invoke('get_conversations');

export const getConversation = (conversationId) => invoke('get_conversation', { conversationId });

export const deleteConversation = (conversationId) => invoke('delete_conversation', { conversationId });

/** The rewritten prompt text. */
export const enhancePrompt = (prompt, modelId) => invoke('enhance_prompt', { prompt, modelId });

// Each returns the function that stops listening; handlers get the payload.
export const onChatToken = (handler) => subscribe('chat-token', (e) => handler(e.payload ?? {}));
export const onChatSkillPack = (handler) => subscribe('chat-skill-pack', (e) => handler(e.payload ?? {}));
