// The conversations of this page, the recent list and the chat's error, with
// the send protocol (service.js) that writes them. State lives in memory
// only: a reload starts empty.
//
// Each store made by `createChatStore` owns one chat service, which holds
// everything its sends share; `reset` closes that service (what is still in
// flight writes nothing more) and starts the store afresh with a new one.
import { create } from 'zustand';
import { createChatService } from './service.js';

export { DELETE_FAILED, FAILURE_TEXT, MOCK_REPLY, OPEN_FAILED, RECENT_FAILED, makeClientId } from './service.js';

const initialState = () => ({
  conversations: [],
  activeConversationId: null,
  selectedModelId: null,
  // A send waits for its first text: the typing indicator, sending held.
  isLoading: false,
  // The placeholder of that send, where the typing indicator stands.
  awaitedReplyId: null,
  recentChats: [],
  // The text of the last failed opening, delete or recent-list load.
  error: null,
});

export function createChatStore() {
  return create((set, _get, store) => {
    let service = createChatService(store);
    return {
      ...initialState(),
      startNewConversation: () => {
        service.dismissSends();
        set({ activeConversationId: null, isLoading: false, awaitedReplyId: null });
      },
      selectModel: (modelId) => set({ selectedModelId: modelId }),
      setError: (error) => set({ error }),
      sendMessage: (text) => service.sendMessage(text),
      loadConversation: (conversationId) => service.loadConversation(conversationId),
      deleteConversation: (conversationId) => service.deleteConversation(conversationId),
      loadRecentChats: () => service.loadRecentChats(),
      reset: () => {
        service.close();
        service = createChatService(store);
        set(initialState());
      },
    };
  });
}

export const useChatStore = createChatStore();

// The page's chat flows, for callers outside components.
export const sendMessage = (text) => useChatStore.getState().sendMessage(text);
export const loadConversation = (conversationId) => useChatStore.getState().loadConversation(conversationId);
export const deleteConversation = (conversationId) => useChatStore.getState().deleteConversation(conversationId);
export const loadRecentChats = () => useChatStore.getState().loadRecentChats();
